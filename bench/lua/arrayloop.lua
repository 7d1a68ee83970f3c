-- arrayloop N: stores then loads over an array of 1000, N times.
local n = tonumber(arg[1])
local a = {}
for i = 1, 1000 do a[i] = false end
local t = os.clock()
local sum = 0
for r = 1, n do
  for i = 1, 1000 do a[i] = i + r end
  for i = 1, 1000 do sum = sum + a[i] end
  if sum > 100000000 then sum = sum - 100000000 end
end
t = os.clock() - t
print(string.format("%d", sum))
print(string.format("%d", math.floor(t * 1000000)))
