-- fib N: the doubly recursive Fibonacci number.
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
local n = tonumber(arg[1])
local t = os.clock()
local r = fib(n)
t = os.clock() - t
print(string.format("%d", r))
print(string.format("%d", math.floor(t * 1000000)))
