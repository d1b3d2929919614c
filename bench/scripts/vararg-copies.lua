-- A coroutine holding 40,000 values as its `...` counts them with `select("#", ...)` 250 times a step.
local t, co, steps = {}, nil, 0
co = coroutine.create(function(...)
  coroutine.yield()
  local first = select("#", ...)
  coroutine.yield()
  while true do
    for i = 1, 250 do local n = select("#", ...) end
    coroutine.yield()
  end
end)
function mapOnUpdate()
  steps = steps + 1
  if steps == 1 then for i = 1, 40000 do t[i] = i end return end
  if steps == 2 then coroutine.resume(co, unpack(t)) return end
  coroutine.resume(co)
end
