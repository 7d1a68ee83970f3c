-- sends K N: one call site over receivers of K classes, 16 receivers N times.
local k, n = tonumber(arg[1]), tonumber(arg[2])
local classes = {}
for c = 1, 16 do
  local class = {}
  class.__index = class
  class.tick = function(self, a) return a + c end
  classes[c] = class
end
local objs = {}
for i = 1, 16 do objs[i] = setmetatable({}, classes[(i - 1) % k + 1]) end
local t = os.clock()
local sum = 0
for r = 1, n do
  for j = 1, 16 do sum = objs[j]:tick(sum) end
  if sum > 100000000 then sum = sum - 100000000 end
end
t = os.clock() - t
print(string.format("%d", sum))
print(string.format("%d", math.floor(t * 1000000)))
