// The DAG task schedulers of the blocked parallel LUs (see dag1d.h).
#include "lapack/lu/dag1d.h"

namespace {

// Full scheduler state, words 1..7 then the level word of each block column.
// A level v >= 0 is the last panel applied (a factored panel column j holds
// j); -e marks a column claimed by an update that will leave it at level e,
// -j one claimed by the panel task of column j.
struct full_state {
  zmt_int* s;
  zmt_int& workers() const { return s[0]; }
  zmt_int& columns() const { return s[1]; }
  zmt_int& last_panel() const { return s[2]; }
  zmt_int& chunk() const { return s[3]; }
  zmt_int& shared_tail() const { return s[4]; }
  zmt_int& shared_level() const { return s[5]; }
  zmt_int& factored() const { return s[6]; }
  zmt_int& level(zmt_int j) const { return s[6 + j]; }
  // Block columns 1..owned() are dealt to workers; the rest are shared.
  zmt_int owned() const { return columns() > shared_tail() ? columns() - shared_tail() : 0; }
};

enum : zmt_int { kDone = -1, kWait = 0, kUpdate = 1, kPanel = 2 };

zmt_int set_task(zmt_int* task, zmt_int kind, zmt_int fp, zmt_int lp, zmt_int fc, zmt_int lc) {
  task[0] = kind;
  task[1] = fp;
  task[2] = lp;
  task[3] = fc;
  task[4] = lc;
  return kind;
}

zmt_int wait(zmt_int* task) {
  task[0] = kWait;
  return kWait;
}

void commit(const full_state& st, const zmt_int* task) {
  if (task[0] == kUpdate) {
    for (zmt_int j = task[3]; j <= task[4]; ++j) st.level(j) = task[2];
  } else if (task[0] == kPanel) {
    st.level(task[3]) = task[3];
    st.factored() = task[3];
  }
}

// The owned phase: the worker's chunks in order. Returns a kind when a task
// was assigned, else kWait with `unfinished` noting owned work still to come.
zmt_int assign_owned(const full_state& st, zmt_int w, zmt_int* task, bool& unfinished) {
  const zmt_int F = st.factored(), L = st.last_panel(), K = st.chunk(), U = st.owned();
  if (F >= U) return kWait;
  const zmt_int stride = st.workers() * K;
  for (zmt_int s = w * K + 1; s <= U; s += stride) {
    const zmt_int last = s + K - 1 < U ? s + K - 1 : U;
    if (last <= F) continue;  // all factored panels
    const zmt_int k = s <= F ? F + 1 : s;
    bool scan = true;
    if (k == F + 1 && F < L) {
      const zmt_int b = st.level(k);
      if (b == F - 1 && b >= 0) {
        st.level(k) = -k;
        return set_task(task, kPanel, F, F, k, k);
      }
      scan = b < F - 1;
    }
    if (scan) {
      // Columns of the chunk that holds the next panel are brought only to
      // F - 1: panel F reaches column F + 1 through its panel task.
      zmt_int e = F;
      if (F < L) {
        e = k - 2 > 1 ? k - 2 : 1;
        if (e > F) e = F;
      }
      for (zmt_int d = k; d <= last; ++d) {
        const zmt_int b = st.level(d);
        if (b < 0 || b >= e) continue;
        zmt_int d2 = d;
        while (d2 < last && st.level(d2 + 1) == b) ++d2;
        for (zmt_int c = d; c <= d2; ++c) st.level(c) = -e;
        return set_task(task, kUpdate, b + 1, e, d, d2);
      }
    }
    for (zmt_int d = k; d <= last && !unfinished; ++d)
      if (st.level(d) != L) unfinished = true;
  }
  return kWait;
}

// The shared phase: lowest level first, then lowest column.
zmt_int assign_shared(const full_state& st, zmt_int* task) {
  const zmt_int F = st.factored(), L = st.last_panel(), C = st.columns();
  const zmt_int start = st.owned() + 1 > F + 1 ? st.owned() + 1 : F + 1;
  bool in_flight = false;  // a column is being brought to a scanned level
  for (zmt_int v = st.shared_level(); v < L; ++v) {
    for (zmt_int j = start; j <= C; ++j) {
      const zmt_int b = st.level(j);
      if (b == -v) in_flight = true;
      if (b != v) continue;
      if (v >= F) return wait(task);
      if (j == F + 1 && F < L) {
        st.level(j) = -j;
        return set_task(task, kPanel, v + 1, F, j, j);
      }
      st.level(j) = -(v + 1);
      return set_task(task, kUpdate, v + 1, v + 1, j, j);
    }
    if (!in_flight) st.shared_level() = v + 1;
  }
  return kDone;
}

}  // namespace

extern "C" {

void zmt_lapack_dag1d_init(const zmt_int* p, const zmt_int* c, const zmt_int* l,
                           const zmt_int* k, const zmt_int* r, zmt_int* state) {
  state[0] = *p;
  state[1] = *c;
  state[2] = *l;
  state[3] = *k;
  state[4] = *r;
  state[5] = 0;
  state[6] = 1;
  for (zmt_int j = 0; j < *c; ++j) state[7 + j] = 0;
}

zmt_int zmt_lapack_dag1d_task_init(const zmt_int* w_, const zmt_int* state, zmt_int* task) {
  const full_state st{const_cast<zmt_int*>(state)};
  const zmt_int w = *w_, K = st.chunk(), U = st.owned();
  zmt_int f, g;
  if (w > 0) {
    f = w * K + 1;
    g = (w + 1) * K;
  } else if (K > 1) {
    f = 2;  // column 1 is panel 1, factored before the workers start
    g = K;
  } else {
    f = g = st.workers() + 1;
  }
  if (f > U) {
    if (st.shared_tail() > 0) return set_task(task, kWait, 0, 0, U + 1, U + 1);
    return set_task(task, kDone, 0, 0, f, f);
  }
  return set_task(task, kWait, 0, 0, f, g < U ? g : U);
}

zmt_int zmt_lapack_dag1d_task_commit_assign(const zmt_int* w, zmt_int* state, zmt_int* task) {
  const full_state st{state};
  commit(st, task);
  bool unfinished = false;
  const zmt_int kind = assign_owned(st, *w, task, unfinished);
  if (kind != kWait) return kind;
  const zmt_int shared = assign_shared(st, task);
  if (shared != kDone) return shared;
  if (unfinished || st.shared_level() != st.last_panel()) return wait(task);
  task[0] = kDone;
  return kDone;
}

zmt_int zmt_lapack_dag1d_task_commit(const zmt_int*, zmt_int* state, zmt_int* task) {
  commit(full_state{state}, task);
  return wait(task);
}

void zmt_lapack_dag1d_task_query(const zmt_int* task, zmt_int* first_panel,
                                 zmt_int* last_panel, zmt_int* first_column,
                                 zmt_int* last_column) {
  *first_panel = task[1];
  *last_panel = task[2];
  *first_column = task[3];
  *last_column = task[4];
}

// Light state: C, L, panel cursor p, column cursor q, panels factored, D,
// then the busy flag and the completion count of each block column.
void zmt_lapack_dag1d_light_init(const zmt_int* c, const zmt_int* l, const zmt_int* d,
                                 zmt_int* state) {
  state[0] = *c;
  state[1] = *l;
  state[2] = state[3] = state[4] = 1;
  state[5] = *d;
  for (zmt_int j = 0; j < 2 * *c; ++j) state[6 + j] = 0;
}

zmt_int zmt_lapack_dag1d_light_task_init(const zmt_int*, zmt_int* task) {
  return set_task(task, kWait, 1, 1, 1, 1);
}

zmt_int zmt_lapack_dag1d_light_task_commit_assign(zmt_int* state, zmt_int* task) {
  const zmt_int C = state[0], L = state[1], D = state[5];
  zmt_int* busy = state + 5;          // busy[j], j = 1..C
  zmt_int* applied = state + 5 + C;   // applied[j]: columns panel j has reached
  zmt_int& factored = state[4];

  if (task[0] == kPanel) ++factored;
  if (task[0] == kUpdate || task[0] == kPanel) {
    if (task[3] <= C) busy[task[3]] = 0;
    ++applied[task[1]];
  }

  const zmt_int p = state[2], q = state[3];
  zmt_int np = p, nq;
  if (q < C) {
    if (busy[q + 1] == 1) return wait(task);
    nq = q + 1;
  } else if (p < factored) {
    if (busy[p + 2] == 1) return wait(task);
    np = p + 1;
    nq = p + 2;
  } else {
    nq = C + 1;  // no column left for panel p
  }

  zmt_int kind;
  if (np > L) {
    kind = kDone;
  } else if (np == L) {
    kind = nq <= C ? kUpdate : kDone;
  } else if (nq == np + 1) {
    // The next panel's own column: its factorisation waits until panel
    // nq - D has reached all of its columns.
    if (nq > D && applied[nq - D] < C - (nq - D)) return wait(task);
    kind = nq < C ? kPanel : kUpdate;
  } else {
    kind = nq > C ? kWait : kUpdate;
  }
  if (kind == kUpdate || kind == kPanel) busy[nq] = 1;
  state[2] = np;
  state[3] = nq;
  return set_task(task, kind, np, np, nq, nq);
}

}  // extern "C"
