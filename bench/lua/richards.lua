-- richards N: the operating-system scheduler simulation with N idle steps;
-- the packets queued and the times a task held itself.  Task states: 0 run,
-- 1 run with a packet, 2 wait, 3 wait with a packet, and 4 more when held.
local bxor = bit and bit.bxor or load("return function(a, b) return a ~ b end")()
local floor = math.floor
local tasks, tasklist, tcb = {}, nil, nil
local taskid, v1, v2, qpktcount, holdcount = 0, 0, 0, 0, 0

local function createTask(id, pri, wkq, state, fn, a, b)
  tasklist = {link = tasklist, id = id, pri = pri, wkq = wkq, state = state, fn = fn, v1 = a, v2 = b}
  tasks[id] = tasklist
end

local function packet(link, id, kind)
  return {link = link, id = id, kind = kind, a1 = 0, a2 = {0, 0, 0, 0}}
end

local function append(pkt, q)
  pkt.link = nil
  if q == nil then return pkt end
  local p = q
  while p.link ~= nil do p = p.link end
  p.link = pkt
  return q
end

local function wait()
  if tcb.state % 4 < 2 then tcb.state = tcb.state + 2 end
  return tcb
end

local function holdSelf()
  holdcount = holdcount + 1
  if tcb.state < 4 then tcb.state = tcb.state + 4 end
  return tcb.link
end

local function release(id)
  local t = tasks[id]
  if t.state >= 4 then t.state = t.state - 4 end
  if t.pri > tcb.pri then return t end
  return tcb
end

local function queue(pkt)
  local t = tasks[pkt.id]
  qpktcount = qpktcount + 1
  pkt.link = nil
  pkt.id = taskid
  if t.wkq == nil then
    t.wkq = pkt
    if t.state % 2 == 0 then t.state = t.state + 1 end
    if t.pri > tcb.pri then return t end
  else
    t.wkq = append(pkt, t.wkq)
  end
  return tcb
end

local function idle(pkt)
  v2 = v2 - 1
  if v2 == 0 then return holdSelf() end
  if v1 % 2 == 0 then v1 = floor(v1 / 2); return release(5) end
  v1 = bxor(floor(v1 / 2), 53256)
  return release(6)
end

local function work(pkt)
  if pkt == nil then return wait() end
  v1 = 7 - v1
  pkt.id = v1
  pkt.a1 = 0
  for i = 1, 4 do
    v2 = v2 + 1
    if v2 > 26 then v2 = 1 end
    pkt.a2[i] = v2 + 64
  end
  return queue(pkt)
end

local function handler(pkt)
  if pkt ~= nil then
    if pkt.kind == 1001 then v1 = append(pkt, v1) else v2 = append(pkt, v2) end
  end
  if v1 ~= nil then
    local w = v1
    local count = w.a1
    if count > 3 then v1 = v1.link; return queue(w) end
    if v2 ~= nil then
      local d = v2
      v2 = v2.link
      d.a1 = w.a2[count + 1]
      w.a1 = count + 1
      return queue(d)
    end
  end
  return wait()
end

local function device(pkt)
  if pkt == nil then
    if v1 == nil then return wait() end
    local p = v1
    v1 = nil
    return queue(p)
  end
  v1 = pkt
  return holdSelf()
end

local fns = {idle, work, handler, device}

local function schedule()
  while tcb ~= nil do
    local pkt = nil
    local s = tcb.state
    if s == 3 then
      pkt = tcb.wkq
      tcb.wkq = pkt.link
      if tcb.wkq == nil then tcb.state = 0 else tcb.state = 1 end
      s = 0
    end
    if s < 2 then
      taskid, v1, v2 = tcb.id, tcb.v1, tcb.v2
      local nextTask = fns[tcb.fn](pkt)
      tcb.v1, tcb.v2 = v1, v2
      tcb = nextTask
    else
      tcb = tcb.link
    end
  end
end

local n = tonumber(arg[1])
local t = os.clock()
createTask(1, 0, nil, 0, 1, 1, n)
local wkq = packet(nil, 0, 1001)
wkq = packet(wkq, 0, 1001)
createTask(2, 1000, wkq, 3, 2, 3, 0)
wkq = packet(nil, 5, 1000)
wkq = packet(wkq, 5, 1000)
wkq = packet(wkq, 5, 1000)
createTask(3, 2000, wkq, 3, 3, nil, nil)
wkq = packet(nil, 6, 1000)
wkq = packet(wkq, 6, 1000)
wkq = packet(wkq, 6, 1000)
createTask(4, 3000, wkq, 3, 3, nil, nil)
createTask(5, 4000, nil, 2, 4, nil, nil)
createTask(6, 5000, nil, 2, 4, nil, nil)
tcb = tasklist
schedule()
t = os.clock() - t
print(string.format("%d %d", qpktcount, holdcount))
print(string.format("%d", math.floor(t * 1000000)))
