-- strings N: N times a string grown by 100 concatenations of "ab".
local n = tonumber(arg[1])
local t = os.clock()
local total = 0
for r = 1, n do
  local s = ""
  for i = 1, 100 do s = s .. "ab" end
  total = total + #s
end
t = os.clock() - t
print(string.format("%d", total))
print(string.format("%d", math.floor(t * 1000000)))
