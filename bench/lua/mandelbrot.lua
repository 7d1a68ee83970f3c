-- mandelbrot N: how many points of an N by N grid stay within 2 for 50 steps.
local n = tonumber(arg[1])
local t = os.clock()
local count = 0
for y = 0, n - 1 do
  local ci = 2.0 * y / n - 1.0
  for x = 0, n - 1 do
    local cr = 2.0 * x / n - 1.5
    local zr, zi, k = 0.0, 0.0, 0
    while k < 50 and zr * zr + zi * zi <= 4.0 do
      local tr = zr * zr - zi * zi + cr
      zi = 2.0 * zr * zi + ci
      zr = tr
      k = k + 1
    end
    if k == 50 then count = count + 1 end
  end
end
t = os.clock() - t
print(string.format("%d", count))
print(string.format("%d", math.floor(t * 1000000)))
