// Packing buffers: block sizes, the gemm_buffers record, placement of the
// packed panels inside one allocation, and the copy callbacks that adapt
// the framework's copy interface to the set's panel packers.
#include <algorithm>
#include <cstdint>

#include "blas/level3/level3_set.h"
#include "service/memory/memory.h"

namespace ZMT_KSET_NS {
namespace level3 {
namespace {

// Integer division drops the remainder, so u may be any positive multiple and need not be a power
// of two. With u = 8, x = 13 gives 20 / 8 * 8 = 16, while 16 and 0 stay as they are.
constexpr zmt_int round_up(zmt_int x, zmt_int u) { return (x + u - 1) / u * u; }

// Moves p forward by at most boundary - 1 bytes, so whoever sizes the allocation must add that
// slack on top of the panel bytes.
char* align_up(void* p, zmt_int boundary) {
  const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t b = static_cast<std::uintptr_t>(boundary);
  return reinterpret_cast<char*>((a + b - 1) / b * b);
}

// A k between the two thresholds is halved, which avoids a full block followed by a thin
// remainder: k = 300 with ku = 8 gives 152, run as steps of 152 and 148. A small k still gets at
// least 128, so kb can exceed k and the drivers clip each step to what is left.
zmt_int inner_block(zmt_int k, zmt_int ku) {
  if (k > cfg::kb_split) return k >= cfg::kb_whole ? cfg::kb_max : round_up(k / 2, ku);
  return std::max<zmt_int>(round_up(k, ku), 128);
}

// Describes a panel as depth by extent: rows counts the k steps and columns the rows of A or
// columns of B. The depth is padded to a multiple of ku, and ld is the number of doubles in one
// strip of `width`: width 24 and kb 250 with ku = 8 give 24 * 256 = 6144. The data pointer stays
// null until a get or set callback places the panel.
void panel_desc(blas_matrix_desc* d, zmt_int kb, zmt_int extent, zmt_int width, zmt_int ku) {
  const zmt_int kbr = round_up(kb, ku);
  d->data = nullptr;
  d->rows = kb;
  d->columns = extent;
  d->ld = width * kbr;
  d->row_offset = ku;
  d->column_offset = width;
  d->rows0 = kbr;
  d->element_size = 8;
  d->flags = ZMT_MAT_PACKED;
  d->address = getPointer_buffer;
}

// Everything of the record but the block sizes.
void fill_record(const gemm_strategy* s, zmt_int mb, zmt_int nb, zmt_int kb,
                 gemm_buffers* buf) {
  buf->allocation = nullptr;
  panel_desc(&buf->a_panel, kb, mb, s->mr, s->ku);
  panel_desc(&buf->b_panel, kb, nb, s->nr, s->ku);
  // With A already packed by the caller, only B needs memory here.
  buf->kind = s->kind == ZMT_STRATEGY_ACOPIED ? ZMT_BUF_B : ZMT_BUF_AB;
  buf->mb = mb;
  buf->nb = nb;
  buf->kb = kb;
  buf->a_offset = cfg::buffers.a_offset;
  buf->a_align = cfg::buffers.a_align;
  buf->b_offset = cfg::buffers.b_offset;
  buf->b_align = cfg::buffers.b_align;
  buf->count = 1;
  buf->get = ZMT_BLAS_KSET(dgemm_get_bufs);
  buf->set = nullptr;
  buf->free = ZMT_BLAS_KSET(dgemm_free_bufs);
}

// Byte count of a panel of kb steps and the given extent.
std::size_t panel_bytes(zmt_int extent, zmt_int kb) {
  return static_cast<std::size_t>(extent) * static_cast<std::size_t>(kb) * 8;
}

// The result is recorded even when it is null, because the drivers detect failure by testing
// buf->allocation.
void* allocate(std::size_t bytes, gemm_buffers* buf) {
  buf->allocation = zmt_serv_allocate(bytes, 128);
  return buf->allocation;
}

// Pack-mode header: 8-byte words at the start of the allocation.
void write_header(gemm_buffers* buf, std::int64_t panel_kind) {
  // The set callback must have stored buf->header before this runs; it also fills word 0, which is
  // left alone here.
  std::int64_t* h = static_cast<std::int64_t*>(buf->header);
  h[1] = buf->mb;
  h[2] = buf->nb;
  h[3] = buf->kb;
  h[10] = panel_kind;
  h[11] = -1;
  h[20] = cfg::pack_header_mark;
}

// Gives dst the size of the block before packing. Panel rows are depth, so an A block of 96 rows
// by 256 columns becomes rows = 256, columns = 96, while a B block already has its depth in rows.
void copy_panel(packer_fn pack, const blas_matrix_desc* src, blas_matrix_desc* dst,
                const double* alpha, bool extent_is_rows) {
  if (extent_is_rows) {
    dst->rows = src->columns;
    dst->columns = src->rows;
  } else {
    dst->rows = src->rows;
    dst->columns = src->columns;
  }
  pack(&dst->rows, &dst->columns, src->data, &src->ld, alpha, dst->data, &dst->ld);
}

}  // namespace

// j must be the first index of a strip: the strips before it hold j times the padded depth in
// doubles. With rows 250, row_offset 8 and column_offset 24, i = 2 and j = 48 give 2 * 24 + 48 *
// 256 = 12336. The spacing follows d->rows, so the descriptor must carry the depth of the current
// block, not the largest one.
double* getPointer_buffer(zmt_int i, zmt_int j, const blas_matrix_desc* d) {
  return d->data + (i * d->column_offset + j * round_up(d->rows, d->row_offset));
}

}  // namespace level3
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::level3;

// Only chooses sizes and callbacks; memory comes when the driver calls buf->get. Small problems
// shrink the blocks to their own size, rounded up to whole register tiles: m = 50 with mr = 24
// gives mb = 72 if the cap allows it.
extern "C" void ZMT_BLAS_KSET(dgemm_initialize_buffers)(blas_matrix_desc* a, blas_matrix_desc* b,
                                                        gemm_strategy* s, gemm_buffers* buf) {
  const zmt_int m = a->rows, k = a->columns, n = b->columns;
  const zmt_int kb = inner_block(k, s->ku);
  const zmt_int mb = round_up(std::min(std::max(m, s->mr), cfg::mb_cap), s->mr);
  const zmt_int cap = k >= 48 ? cfg::nb_cap : cfg::nb_cap_small_k;
  const zmt_int nb = round_up(std::min(std::max(n, s->nr), cap), s->nr);
  fill_record(s, mb, nb, kb, buf);
  // The free callback stays the same, since both modes keep the block to release in
  // buf->allocation.
  if (s->pack_mode == 2) {
    buf->get = ZMT_BLAS_KSET(dgemm_get_bufs_pack);
    buf->set = ZMT_BLAS_KSET(dgemm_set_bufs_pack);
  }
}

// The triangular drivers' form: a diagonal block always covers whole
// register tiles of the triangle's side.
extern "C" void ZMT_BLAS_KSET(dtrxm_initialize_buffers)(int side, blas_matrix_desc* a,
                                                        blas_matrix_desc* b, gemm_strategy* s,
                                                        gemm_buffers* buf) {
  const zmt_int m = a->rows, k = a->columns, n = b->columns;
  // For example, an inner block of 128 with a tile side of 24 becomes 144.
  const zmt_int kb = round_up(inner_block(k, s->ku), side == 0 ? s->mr : s->nr);
  const zmt_int mb = round_up(std::min(std::max(m, s->mr), cfg::mb_cap), s->mr);
  const zmt_int cap = k >= 48 ? cfg::nb_cap : kb;
  const zmt_int nb = round_up(std::min(std::max(n, s->nr), cap), s->nr);
  fill_record(s, mb, nb, kb, buf);
}

// Returns 1 only for an unknown kind. A failed allocation also returns 0, so callers must test
// buf->allocation rather than the result.
extern "C" int ZMT_BLAS_KSET(dgemm_get_bufs)(gemm_buffers* buf) {
  const buffer_layout& L = cfg::buffers;
  const std::size_t a_bytes = panel_bytes(buf->mb, buf->kb);
  const std::size_t b_bytes = panel_bytes(buf->nb, buf->kb);
  char* p;
  switch (buf->kind) {
    case ZMT_BUF_A:
      if (!(p = static_cast<char*>(allocate(a_bytes + L.extra_a, buf)))) return 0;
      buf->a_panel.data = reinterpret_cast<double*>(align_up(p, buf->a_align) + buf->a_offset);
      return 0;
    case ZMT_BUF_B:
      if (!(p = static_cast<char*>(allocate(b_bytes + L.extra_b, buf)))) return 0;
      buf->b_panel.data = reinterpret_cast<double*>(align_up(p, buf->b_align) + buf->b_offset);
      return 0;
    case ZMT_BUF_AB: {
      // B lies first and A follows at the next aligned address after b_bytes, so extra_ab has to
      // cover both alignment gaps and both offsets.
      if (!(p = static_cast<char*>(allocate(a_bytes + b_bytes + L.extra_ab, buf)))) return 0;
      char* bp = align_up(p, L.ab_b_align) + buf->b_offset;
      buf->b_panel.data = reinterpret_cast<double*>(bp);
      buf->a_panel.data =
          reinterpret_cast<double*>(align_up(bp + b_bytes, L.ab_a_align) + buf->a_offset);
      return 0;
    }
    case ZMT_BUF_SHARED_B:
      p = static_cast<char*>(allocate(
          (b_bytes + L.shared_b_each) * static_cast<std::size_t>(buf->count) + L.shared_b_extra,
          buf));
      // Only the start of the first area is set; the allocation holds buf->count areas.
      if (p) buf->b_panel.data = reinterpret_cast<double*>(align_up(p, L.a_align));
      return 0;
    default:
      buf->allocation = nullptr;
      return 1;
  }
}

// Pack mode: the allocation starts with a header that describes the panel.
extern "C" int ZMT_BLAS_KSET(dgemm_get_bufs_pack)(gemm_buffers* buf) {
  const buffer_layout& L = cfg::buffers;
  const std::size_t a_bytes = panel_bytes(buf->mb, buf->kb);
  const std::size_t b_bytes = panel_bytes(buf->nb, buf->kb);
  const std::size_t count = static_cast<std::size_t>(buf->count);
  std::size_t bytes;
  switch (buf->kind) {
    case ZMT_BUF_A: bytes = a_bytes + L.pack_extra_a; break;
    case ZMT_BUF_B: bytes = b_bytes + L.pack_extra_b; break;
    // Pack mode holds one panel per allocation, so this kind gets no memory and null panels, yet
    // reports 0.
    case ZMT_BUF_AB:
      buf->allocation = nullptr;
      buf->a_panel.data = buf->b_panel.data = nullptr;
      return 0;
    case ZMT_BUF_SHARED_B: bytes = (b_bytes + L.shared_b_each) * count + L.pack_shared_extra; break;
    case ZMT_BUF_SHARED_A:
      bytes = (a_bytes + L.pack_shared_a_each) * count + L.pack_shared_extra;
      break;
    default:
      buf->allocation = nullptr;
      return 1;
  }
  void* p = allocate(bytes, buf);
  if (!p) return 0;  // nothing to describe: no header is written
  // Must come before write_header, which writes through the buf->header stored by this call.
  buf->set(p, buf);
  if (buf->kind == ZMT_BUF_A) write_header(buf, 0);
  if (buf->kind == ZMT_BUF_B) write_header(buf, 1);
  return 0;
}

// Lays out a record over memory that is already there. For a single panel, null memory leaves a
// null header and the panel pointer unchanged.
extern "C" int ZMT_BLAS_KSET(dgemm_set_bufs_pack)(void* memory, gemm_buffers* buf) {
  char* p = static_cast<char*>(memory);
  buf->allocation = memory;
  switch (buf->kind) {
    case ZMT_BUF_A:
    case ZMT_BUF_B: {
      buf->header = memory;
      if (!p) return 0;
      const bool a = buf->kind == ZMT_BUF_A;
      // The header is skipped before aligning, so the panel cannot overlap it.
      char* panel = align_up(p + cfg::buffers.pack_header, cfg::buffers.a_align) +
                    (a ? cfg::buffers.a_offset : cfg::buffers.b_offset);
      (a ? buf->a_panel : buf->b_panel).data = reinterpret_cast<double*>(panel);
      // Word 0 is the panel's distance from the start in 8-byte words, not an address: a panel
      // 4096 bytes in is stored as 512.
      static_cast<std::int64_t*>(memory)[0] = (panel - p) / 8;
      return 0;
    }
    case ZMT_BUF_AB:
      buf->a_panel.data = buf->b_panel.data = nullptr;
      return 0;
    case ZMT_BUF_SHARED_B:
      buf->b_align = 4096;
      if (p) buf->b_panel.data = reinterpret_cast<double*>(align_up(p, cfg::buffers.a_align));
      return 0;
    case ZMT_BUF_SHARED_A:
      buf->a_align = 4096;
      if (p) buf->a_panel.data = reinterpret_cast<double*>(align_up(p, cfg::buffers.a_align));
      return 0;
    default:
      return 1;
  }
}

// Only allocation is reset; the panel pointers keep their old values and must not be used
// afterwards.
extern "C" void ZMT_BLAS_KSET(dgemm_free_bufs)(gemm_buffers* buf) {
  zmt_serv_deallocate(buf->allocation);
  buf->allocation = nullptr;
}

// The copy callbacks ignore the offset, because a full rectangle has no diagonal to locate.
extern "C" void ZMT_BLAS_KSET(dgemm_copyan)(const blas_matrix_desc* src, blas_matrix_desc* dst,
                                            const double* alpha, const std::int64_t*) {
  copy_panel(cfg::pack_a_n, src, dst, alpha, true);
}
extern "C" void ZMT_BLAS_KSET(dgemm_copyat)(const blas_matrix_desc* src, blas_matrix_desc* dst,
                                            const double* alpha, const std::int64_t*) {
  // The source sizes are those of op(A), so the transposed copy swaps them just as the plain one
  // does; only the packer differs.
  copy_panel(cfg::pack_a_t, src, dst, alpha, true);
}
extern "C" void ZMT_BLAS_KSET(dgemm_copybn)(const blas_matrix_desc* src, blas_matrix_desc* dst,
                                            const double* alpha, const std::int64_t*) {
  copy_panel(cfg::pack_b_n, src, dst, alpha, false);
}
extern "C" void ZMT_BLAS_KSET(dgemm_copybt)(const blas_matrix_desc* src, blas_matrix_desc* dst,
                                            const double* alpha, const std::int64_t*) {
  copy_panel(cfg::pack_b_t, src, dst, alpha, false);
}
