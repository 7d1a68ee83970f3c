/* richards N: the operating-system scheduler simulation with N idle
 * steps; the packets queued and the times a task held itself.  Task
 * states: 0 run, 1 run with a packet, 2 wait, 3 wait with a packet, and
 * 4 more when held. */
#include "bench.h"

/* Before queue() runs, id names the task to send to; queue() then overwrites it with the sender.
   a1 counts the a2 entries a handler has used. */
struct packet { struct packet *link; sint id, kind, a1, a2[4]; };
struct task {
  struct task *link;
  sint id, pri, state, fn, v1, v2;
  struct packet *wkq, *p1, *p2;
};

/* tasks finds a task by its id, tasklist is the head of the chain through link, and tcb is the
   task being run. */
static struct task *tasks[11], *tasklist, *tcb;
/* v1, v2, p1 and p2 are working copies of the current task's fields, loaded and written back by
   schedule(). */
static sint taskid, v1, v2, qpktcount, holdcount;
static struct packet *p1, *p2;

/* Each new task goes to the front, so the chain runs from the last one created back to the first. */
static void create_task(int id, sint pri, struct packet *wkq, sint state, sint fn, sint a, sint b) {
  struct task *t = calloc(1, sizeof *t);
  t->link = tasklist; t->id = tagged(id); t->pri = pri; t->wkq = wkq; t->state = state;
  t->fn = fn; t->v1 = a; t->v2 = b;
  tasks[id] = tasklist = t;
}

static struct packet *packet(struct packet *link, sint id, sint kind) {
  struct packet *p = calloc(1, sizeof *p);
  p->link = link; p->id = id; p->kind = kind; p->a1 = tagged(0);
  for (int i = 0; i < 4; i++) p->a2[i] = tagged(0);
  return p;
}

static struct packet *append(struct packet *pkt, struct packet *q) {
  pkt->link = 0;
  if (!q) return pkt;
  struct packet *p = q;
  while (p->link) p = p->link;
  p->link = pkt;
  return q;
}

/* Sets the wait bit unless it is already there: 0 becomes 2 and 1 becomes 3, which lets a task
   with a queued packet run again. */
static struct task *wait_task(void) {
  if (untag(tcb->state) % 4 < 2)
    tcb->state = add(tcb->state, tagged(2));
  return tcb;
}

static struct task *hold_self(void) {
  holdcount = add(holdcount, tagged(1));
  if (lt(tcb->state, tagged(4))) tcb->state = add(tcb->state, tagged(4));
  return tcb->link;
}

/* Takes off the held 4, as 6 to 2 or 7 to 3, and switches only to a task of higher priority. */
static struct task *release(int id) {
  struct task *t = tasks[id];
  if (!lt(t->state, tagged(4))) t->state = sub(t->state, tagged(4));
  return lt(tcb->pri, t->pri) ? t : tcb;
}

static struct task *queue(struct packet *pkt) {
  struct task *t = tasks[untag(pkt->id)];
  qpktcount = add(qpktcount, tagged(1));
  pkt->link = 0;
  /* The receiver can send the packet back just by queueing it again, since id now names the
     sender. */
  pkt->id = taskid;
  if (!t->wkq) {
    t->wkq = pkt;
    /* Only the first packet marks the state; with a queue already present the mark is set. */
    if (untag(t->state) % 2 == 0) t->state = add(t->state, tagged(1));
    if (lt(tcb->pri, t->pri)) return t;
  } else {
    t->wkq = append(pkt, t->wkq);
  }
  return tcb;
}

static struct task *idle(struct packet *pkt) {
  (void)pkt;
  /* v2 starts at N, so the task holds itself for good on its Nth run. */
  v2 = sub(v2, tagged(1));
  if (eq(v2, tagged(0))) return hold_self();
  if (untag(v1) % 2 == 0) { v1 = tagged(untag(v1) / 2); return release(5); }
  /* v1 steps as a shift register whose low bit picks the device: 1 gives 53256 and releases 6,
     then 53256 gives 26628 and releases 5. */
  v1 = tagged((untag(v1) / 2) ^ 53256);
  return release(6);
}

static struct task *work(struct packet *pkt) {
  if (!pkt) return wait_task();
  /* v1 starts at 3, so packets go to tasks 4 and 3 in turn. */
  v1 = sub(tagged(7), v1);
  pkt->id = v1;
  pkt->a1 = tagged(0);
  for (int i = 0; i < 4; i++) {
    v2 = add(v2, tagged(1));
    if (lt(tagged(26), v2)) v2 = tagged(1);
    pkt->a2[i] = add(v2, tagged(64));
  }
  return queue(pkt);
}

static struct task *handler(struct packet *pkt) {
  if (pkt) {
    if (eq(pkt->kind, tagged(1001))) p1 = append(pkt, p1);
    else p2 = append(pkt, p2);
  }
  if (p1) {
    struct packet *w = p1;
    sint count = w->a1;
    /* All four entries are used, so the work packet returns to its sender; otherwise one entry
       travels in a device packet. */
    if (lt(tagged(3), count)) { p1 = p1->link; return queue(w); }
    if (p2) {
      struct packet *d = p2;
      p2 = p2->link;
      d->a1 = w->a2[untag(count)];
      w->a1 = add(count, tagged(1));
      return queue(d);
    }
  }
  return wait_task();
}

static struct task *device(struct packet *pkt) {
  if (!pkt) {
    if (!p1) return wait_task();
    struct packet *p = p1;
    p1 = 0;
    return queue(p);
  }
  /* The packet is kept while the task is held; the next run without a packet sends it back. */
  p1 = pkt;
  return hold_self();
}

static void schedule(void) {
  while (tcb) {
    struct packet *pkt = 0;
    sint s = tcb->state;
    /* Only state 3 takes a packet from the queue. A task in state 1 runs with a null pkt, and
       states 2 and 4 upward are passed over. */
    if (eq(s, tagged(3))) {
      pkt = tcb->wkq;
      tcb->wkq = pkt->link;
      tcb->state = tcb->wkq ? tagged(1) : tagged(0);
      s = tagged(0);
    }
    if (lt(s, tagged(2))) {
      struct task *next;
      taskid = tcb->id; v1 = tcb->v1; v2 = tcb->v2; p1 = tcb->p1; p2 = tcb->p2;
      switch (untag(tcb->fn)) {
        case 1: next = idle(pkt); break;
        case 2: next = work(pkt); break;
        case 3: next = handler(pkt); break;
        default: next = device(pkt); break;
      }
      /* The copies must be saved while tcb still names the task that ran. */
      tcb->v1 = v1; tcb->v2 = v2; tcb->p1 = p1; tcb->p2 = p2;
      tcb = next;
    } else {
      tcb = tcb->link;
    }
  }
}

int main(int argc, char **argv) {
  char out[64];
  sint n = tagged(atoi(argv[1]));
  long long t = ticks();
  struct packet *wkq;
  create_task(1, tagged(0), 0, tagged(0), tagged(1), tagged(1), n);
  wkq = packet(0, tagged(0), tagged(1001));
  wkq = packet(wkq, tagged(0), tagged(1001));
  create_task(2, tagged(1000), wkq, tagged(3), tagged(2), tagged(3), tagged(0));
  wkq = packet(0, tagged(5), tagged(1000));
  wkq = packet(wkq, tagged(5), tagged(1000));
  wkq = packet(wkq, tagged(5), tagged(1000));
  create_task(3, tagged(2000), wkq, tagged(3), tagged(3), tagged(0), tagged(0));
  wkq = packet(0, tagged(6), tagged(1000));
  wkq = packet(wkq, tagged(6), tagged(1000));
  wkq = packet(wkq, tagged(6), tagged(1000));
  create_task(4, tagged(3000), wkq, tagged(3), tagged(3), tagged(0), tagged(0));
  create_task(5, tagged(4000), 0, tagged(2), tagged(4), tagged(0), tagged(0));
  create_task(6, tagged(5000), 0, tagged(2), tagged(4), tagged(0), tagged(0));
  tcb = tasklist;
  qpktcount = holdcount = tagged(0);
  schedule();
  snprintf(out, sizeof out, "%d %d", untag(qpktcount), untag(holdcount));
  report(out, t);
  return 0;
}
