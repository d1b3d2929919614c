-- Classes made with class(name) and dropped at once were never freed (each held itself in the
-- registry): they filled the state until the next map's script found it made anew.
R = (R or 0) + 1
local n, done = 0, R > 1
function mapOnUpdate()
  if done then return end
  if collectgarbage("count") < 9000 then
    for i = 1, 300 do
      n = n + 1
      local name = "K" .. n
      class(name)
      rawset(_G, name, nil)
    end
  else
    done = true
    zubRound:nextMap(true)
  end
end
