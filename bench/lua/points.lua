-- points N: N points made as tables, their coordinates summed.
local n = tonumber(arg[1])
local t = os.clock()
local sum = 0
for i = 1, n do
  local p = {x = i, y = i + 1}
  sum = sum + p.x - p.y + 2
  if sum > 100000000 then sum = sum - 100000000 end
end
t = os.clock() - t
print(string.format("%d", sum))
print(string.format("%d", math.floor(t * 1000000)))
