-- loop N M: a nested integer loop of N times M steps.
local n, m = tonumber(arg[1]), tonumber(arg[2])
local t = os.clock()
local sum = 0
local i = 0
while i < n do
  local j = 0
  while j < m do
    sum = sum + j - i
    if sum > 1000000 then sum = sum - 1000000 end
    if sum < -1000000 then sum = sum + 1000000 end
    j = j + 1
  end
  i = i + 1
end
t = os.clock() - t
print(string.format("%d", sum))
print(string.format("%d", math.floor(t * 1000000)))
