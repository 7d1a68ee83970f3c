-- nbody N: N steps of the five-body solar system; the energy before and
-- after, times 10^9 and truncated.
local sqrt = math.sqrt
local x, y, z, vx, vy, vz, mass = {}, {}, {}, {}, {}, {}, {}
local function body(i, ax, ay, az, avx, avy, avz, m)
  x[i], y[i], z[i], vx[i], vy[i], vz[i], mass[i] = ax, ay, az, avx, avy, avz, m
end
local function setUp()
  local pi = 3.141592653589793
  local sm = 4.0 * pi * pi
  local dpy = 365.24
  body(1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, sm)
  body(2, 4.84143144246472090, -1.16032004402742839, -0.103622044471123109,
       0.00166007664274403694 * dpy, 0.00769901118419740425 * dpy, -0.0000690460016972063023 * dpy,
       0.000954791938424326609 * sm)
  body(3, 8.34336671824457987, 4.12479856412430479, -0.403523417114321381,
       -0.00276742510726862411 * dpy, 0.00499852801234917238 * dpy, 0.0000230417297573763929 * dpy,
       0.000285885980666130812 * sm)
  body(4, 12.8943695621391310, -15.1111514016986312, -0.223307578892655734,
       0.00296460137564761618 * dpy, 0.00237847173959480950 * dpy, -0.0000296589568540237556 * dpy,
       0.0000436624404335156298 * sm)
  body(5, 15.3796971148509165, -25.9193146099879641, 0.179258772950371181,
       0.00268067772490389322 * dpy, 0.00162824170038242295 * dpy, -0.0000951592254519715870 * dpy,
       0.0000515138902046611451 * sm)
  local px, py, pz = 0.0, 0.0, 0.0
  for i = 1, 5 do
    px = px + vx[i] * mass[i]
    py = py + vy[i] * mass[i]
    pz = pz + vz[i] * mass[i]
  end
  vx[1] = 0.0 - px / sm
  vy[1] = 0.0 - py / sm
  vz[1] = 0.0 - pz / sm
end
local function advance(dt)
  for i = 1, 5 do
    for j = i + 1, 5 do
      local dx, dy, dz = x[i] - x[j], y[i] - y[j], z[i] - z[j]
      local d2 = dx * dx + dy * dy + dz * dz
      local mag = dt / (d2 * sqrt(d2))
      local mi, mj = mass[i] * mag, mass[j] * mag
      vx[i] = vx[i] - dx * mj; vy[i] = vy[i] - dy * mj; vz[i] = vz[i] - dz * mj
      vx[j] = vx[j] + dx * mi; vy[j] = vy[j] + dy * mi; vz[j] = vz[j] + dz * mi
    end
  end
  for i = 1, 5 do
    x[i] = x[i] + dt * vx[i]
    y[i] = y[i] + dt * vy[i]
    z[i] = z[i] + dt * vz[i]
  end
end
local function energy()
  local e = 0.0
  for i = 1, 5 do
    e = e + 0.5 * mass[i] * (vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i])
    for j = i + 1, 5 do
      local dx, dy, dz = x[i] - x[j], y[i] - y[j], z[i] - z[j]
      e = e - mass[i] * mass[j] / sqrt(dx * dx + dy * dy + dz * dz)
    end
  end
  return e
end
local n = tonumber(arg[1])
local t = os.clock()
setUp()
local e0 = energy()
for k = 1, n do advance(0.01) end
local e1 = energy()
t = os.clock() - t
local function trunc(v) v = v * 1000000000.0; if v < 0 then return math.ceil(v) end return math.floor(v) end
print(string.format("%d %d", trunc(e0), trunc(e1)))
print(string.format("%d", math.floor(t * 1000000)))
