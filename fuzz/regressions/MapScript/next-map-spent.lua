-- Run with this map alone in the rotation. The first load spends 4.5 ms of its step, then ends the
-- round with nextMap(true); the script's next load, whose table takes about 3 ms, runs on what was
-- left of the old step's budget and fails "script ran too long". The new round's mapOnRoundBegin
-- error is then reported with the old script's line.
LOADS = (LOADS or 0) + 1
if LOADS > 1 then
  local big = {}
  for i = 1, 60000 do big[i] = i * 2 end
  print("next script loaded: " .. #big)
  function mapOnUpdate() end
else
  local step = 0
  function mapOnUpdate()
    step = step + 1
    if step == 20 then
      local t = os.clock()
      while os.clock() - t < 0.0045 do end
      zubRound:nextMap(true)
    end
  end
end
