#include "jpeg_codec.h"

#include <algorithm>
#include <csetjmp>
#include <iterator>
#include <new>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace zqhost {

namespace {

// libjpeg reports errors by calling error_exit, which must not return: it jumps back to the call that set
// `jump`, with the message kept. Warnings about damaged data jump too: libjpeg would go on and make up the
// missing pixels (grey), which must not pass for the picture.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;
    bool tooManyScans;
};

void OnError(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return; // trace messages
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    // Stray bytes between segments lose no pixel data; cameras and editors leave them.
    if (cinfo->err->msg_code == JWRN_EXTRANEOUS_DATA) return;
    manager->truncated = cinfo->err->msg_code == JWRN_JPEG_EOF;
    OnError(cinfo);
}

void InitErrors(ErrorManager& manager) {
    jpeg_std_error(&manager.base);
    manager.base.error_exit = OnError;
    manager.base.emit_message = OnMessage;
    manager.message[0] = '\0';
    manager.truncated = false;
    manager.tooManyScans = false;
}

// More scans than any encoder writes: a file made of thousands of tiny scans would keep the decoder busy
// for minutes.
constexpr int kMaxScans = 1000;

struct Progress {
    jpeg_progress_mgr base;
    const std::function<void(int)>* report;
    int last;
};

void OnProgress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
        auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
        manager->tooManyScans = true;
        std::longjmp(manager->jump, 1);
    }
    auto* p = reinterpret_cast<Progress*>(cinfo->progress);
    if (p->report == nullptr || !*p->report || p->base.pass_limit <= 0 || p->base.total_passes <= 0) return;
    const long done = p->base.completed_passes * 100L / p->base.total_passes +
                      p->base.pass_counter * 100L / p->base.pass_limit / p->base.total_passes;
    const int percent = static_cast<int>(done > 99 ? 99 : done);
    if (percent != p->last) (*p->report)(p->last = percent);
}

// The fewest bytes a Huffman-coded scan holds for the component with the most 8 × 8 blocks: every block
// codes at least its DC value, one bit or more. Arithmetic coding has no such floor.
std::uint64_t LeastScanBytes(const jpeg_decompress_struct& d) {
    std::uint64_t most = 0;
    for (int c = 0; c < d.num_components; ++c) {
        const jpeg_component_info& info = d.comp_info[c];
        const std::uint64_t w =
            (std::uint64_t{d.image_width} * info.h_samp_factor + d.max_h_samp_factor - 1) /
            d.max_h_samp_factor;
        const std::uint64_t h =
            (std::uint64_t{d.image_height} * info.v_samp_factor + d.max_v_samp_factor - 1) /
            d.max_v_samp_factor;
        const std::uint64_t blocks = ((w + 7) / 8) * ((h + 7) / 8);
        if (blocks > most) most = blocks;
    }
    return most / 8;
}

bool AllocateRow(std::vector<std::uint8_t>& row, std::size_t bytes, std::string& reason) {
    try {
        row.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        reason = "not enough memory for an image of this size";
        return false;
    }
    return true;
}

std::uint8_t Times(unsigned a, unsigned b) {
    return static_cast<std::uint8_t>((a * b + 127) / 255);
}

// What DecodeJpeg needs to survive a jump back into it: nothing here has a destructor.
struct DecodeState {
    const std::uint8_t* data;
    std::size_t size;
    const DecodeLimits* limits;
    Image* image;
    DecodeInfo* info;
    std::string* reason;
    std::vector<std::uint8_t>* row; // a scanline of CMYK or grey values
    bool refused;                   // our own check failed, `reason` is set
};

// False when libjpeg failed (the manager holds the message) or our checks refused. The vectors are resized
// between libjpeg's calls, never across one, so a jump back here skips no destructor.
bool Decode(jpeg_decompress_struct& d, ErrorManager& errors, DecodeState& s) {
    if (setjmp(errors.jump)) return false;
    jpeg_mem_src(&d, s.data, static_cast<unsigned long>(s.size));
    jpeg_read_header(&d, TRUE);
    if (!CheckDeclaredSize(d.image_width, d.image_height, "JPEG", *s.limits, *s.reason)) {
        s.refused = true;
        return false;
    }
    if (!d.arith_code && s.size < LeastScanBytes(d)) {
        *s.reason = TruncatedReason("JPEG");
        s.refused = true;
        return false;
    }
    const bool cmyk = d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK;
    const bool grey = d.jpeg_color_space == JCS_GRAYSCALE;
    d.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
    s.info->grey = grey;
    if (!AllocatePicture(*s.image, static_cast<std::int32_t>(d.image_width),
                         static_cast<std::int32_t>(d.image_height), 3, *s.reason) ||
        !AllocateRow(*s.row, (cmyk || grey) ? std::size_t{d.image_width} * (cmyk ? 4 : 1) : 0, *s.reason)) {
        s.refused = true;
        return false;
    }
    std::uint8_t* const buffer = s.row->data();
    jpeg_start_decompress(&d);
    // Adobe's CMYK files store each ink inverted (255 = none); files without that marker store it plainly.
    const bool inverted = d.saw_Adobe_marker;
    while (d.output_scanline < d.output_height) {
        std::uint8_t* out = s.image->pixels.data() + std::size_t{d.output_scanline} * d.image_width * 3;
        JSAMPROW row = (cmyk || grey) ? buffer : out;
        jpeg_read_scanlines(&d, &row, 1);
        if (grey) {
            for (JDIMENSION x = 0; x < d.image_width; ++x)
                out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = buffer[x];
        } else if (cmyk) {
            for (JDIMENSION x = 0; x < d.image_width; ++x) {
                const std::uint8_t* ink = buffer + std::size_t{x} * 4;
                const unsigned k = inverted ? ink[3] : 255u - ink[3];
                for (int c = 0; c < 3; ++c)
                    out[x * 3 + c] = Times(inverted ? ink[c] : 255u - ink[c], k);
            }
        }
    }
    jpeg_finish_decompress(&d);
    return true;
}

} // namespace

bool ParseJpegSampling(const std::string& text, JpegSampling& sampling) {
    if (text == "444")
        sampling = JpegSampling::S444;
    else if (text == "422")
        sampling = JpegSampling::S422;
    else if (text == "420")
        sampling = JpegSampling::S420;
    else
        return false;
    return true;
}

JpegSampling EffectiveSampling(JpegSampling sampling, int quality) {
    if (sampling != JpegSampling::Auto) return sampling;
    return quality >= 90 ? JpegSampling::S444 : JpegSampling::S420;
}

bool DecodeJpeg(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits, Image& image,
                DecodeInfo& info, std::string& reason, const std::function<void(int)>& progress) {
    image = Image{};
    info = DecodeInfo{};
    std::vector<std::uint8_t> row;
    DecodeState state{data, size, &limits, &image, &info, &reason, &row, false};
    jpeg_decompress_struct d;
    ErrorManager errors;
    InitErrors(errors);
    d.err = &errors.base;
    jpeg_create_decompress(&d);
    Progress monitor{{OnProgress, 0, 0, 0, 0}, &progress, -1};
    d.progress = &monitor.base;
    const bool ok = Decode(d, errors, state);
    jpeg_destroy_decompress(&d);
    if (ok) return true;
    image = Image{};
    if (state.refused) return false;
    if (errors.truncated)
        reason = TruncatedReason("JPEG");
    else if (errors.tooManyScans)
        reason = "a damaged JPEG file (more than " + std::to_string(kMaxScans) + " scans)";
    else if (errors.base.msg_code == JERR_OUT_OF_MEMORY)
        reason = "not enough memory for an image of this size";
    else
        reason = std::string("a damaged or unsupported JPEG file (") + errors.message + ")";
    return false;
}

namespace {

// Compressed bytes straight into the caller's vector.
struct VectorDestination {
    jpeg_destination_mgr base;
    std::vector<std::uint8_t>* out;
    std::size_t used;
};

constexpr std::size_t kOutputStep = 1 << 16;

// Pictures from this many pixels on get their Huffman tables from a sample of their rows.
constexpr std::int64_t kSampledTablesFrom = 4000000;

void InitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    dest->out->resize(kOutputStep);
    dest->used = 0;
    dest->base.next_output_byte = dest->out->data();
    dest->base.free_in_buffer = dest->out->size();
}

boolean GrowDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    // libjpeg calls this with the whole buffer full (free_in_buffer is stale).
    const std::size_t used = dest->out->size();
    bool grown = true;
    try {
        dest->out->resize(used * 2);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0); // outside the handler: it jumps
    dest->base.next_output_byte = dest->out->data() + used;
    dest->base.free_in_buffer = dest->out->size() - used;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    dest->out->resize(dest->out->size() - dest->base.free_in_buffer);
}

// Huffman tables: bits[1..16] and the symbols in code order, as libjpeg keeps them.
struct Tables {
    JHUFF_TBL dc[2], ac[2];
};

struct EncodeState {
    const Image* image;
    int quality;
    JpegSampling sampling;
    bool grey;
    std::uint8_t* rows; // 16 rows of width × 3 (RGBA input) or width (grey), or null for RGB
    std::vector<std::uint8_t>* out;
    Tables* tables; // null: libjpeg optimises them over the whole picture
    bool gather;    // with tables: write nothing, fill `tables` with the optimal ones for this picture
};

// A destination that keeps nothing, for the pass that only gathers statistics.
struct DiscardDestination {
    jpeg_destination_mgr base;
    JOCTET buffer[4096];
};
void InitDiscard(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<DiscardDestination*>(cinfo->dest);
    d->base.next_output_byte = d->buffer;
    d->base.free_in_buffer = sizeof d->buffer;
}
boolean EmptyDiscard(j_compress_ptr cinfo) {
    InitDiscard(cinfo);
    return TRUE;
}
void TermDiscard(j_compress_ptr) {}

bool Encode(jpeg_compress_struct& c, ErrorManager& errors, EncodeState& s) {
    if (setjmp(errors.jump)) return false;
    VectorDestination dest{{nullptr, 0, InitDestination, GrowDestination, TermDestination}, s.out, 0};
    DiscardDestination discard{{nullptr, 0, InitDiscard, EmptyDiscard, TermDiscard}, {}};
    c.dest = s.gather ? &discard.base : &dest.base;
    const Image& image = *s.image;
    c.image_width = static_cast<JDIMENSION>(image.width);
    c.image_height = static_cast<JDIMENSION>(image.height);
    c.input_components = s.grey ? 1 : 3;
    c.in_color_space = s.grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, s.quality, TRUE);
    c.optimize_coding = s.tables == nullptr || s.gather ? TRUE : FALSE;
    c.dct_method = JDCT_ISLOW;
    if (!s.grey) {
        const JpegSampling sampling = EffectiveSampling(s.sampling, s.quality);
        c.comp_info[0].h_samp_factor = sampling == JpegSampling::S444 ? 1 : 2;
        c.comp_info[0].v_samp_factor = sampling == JpegSampling::S420 ? 2 : 1;
        for (int i = 1; i < 3; ++i)
            c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    }
    if (s.tables != nullptr && !s.gather)
        for (int t = 0; t < 2; ++t) {
            *c.dc_huff_tbl_ptrs[t] = s.tables->dc[t];
            *c.ac_huff_tbl_ptrs[t] = s.tables->ac[t];
        }
    jpeg_start_compress(&c, TRUE);
    const std::size_t channels = static_cast<std::size_t>(image.channels);
    const std::size_t stride = static_cast<std::size_t>(image.width) * channels;
    const std::size_t packed = static_cast<std::size_t>(image.width) * (s.grey ? 1 : 3);
    JSAMPROW rows[16];
    while (c.next_scanline < c.image_height) {
        const JDIMENSION n = std::min<JDIMENSION>(16, c.image_height - c.next_scanline);
        for (JDIMENSION r = 0; r < n; ++r) {
            const std::uint8_t* in = image.pixels.data() + (c.next_scanline + r) * stride;
            rows[r] = const_cast<JSAMPROW>(in);
            if (s.rows == nullptr) continue;
            std::uint8_t* to = s.rows + r * packed;
            if (s.grey) {
                for (std::int32_t x = 0; x < image.width; ++x)
                    to[x] = in[x * channels];
            } else {
                for (std::int32_t x = 0; x < image.width; ++x)
                    std::memcpy(to + x * 3, in + x * 4, 3);
            }
            rows[r] = to;
        }
        jpeg_write_scanlines(&c, rows, n);
    }
    jpeg_finish_compress(&c);
    if (s.gather)
        for (int t = 0; t < 2; ++t) {
            s.tables->dc[t] = *c.dc_huff_tbl_ptrs[t];
            s.tables->ac[t] = *c.ac_huff_tbl_ptrs[t];
        }
    return true;
}

// An optimal code of at most 16 bits for `freq` (symbols 0..255), built as the JPEG standard lays out
// (Annex K.2): one code point is held back so that no code is all ones.
void OptimalTable(std::vector<long> freq, JHUFF_TBL& table) {
    freq.resize(257, 0);
    freq[256] = 1;
    int size[257] = {}, next[257];
    std::fill(std::begin(next), std::end(next), -1);
    for (;;) {
        int a = -1, b = -1; // the two least frequent, ties to the higher symbol
        for (int i = 0; i < 257; ++i)
            if (freq[i] > 0 && (a < 0 || freq[i] <= freq[a])) a = i;
        for (int i = 0; i < 257; ++i)
            if (freq[i] > 0 && i != a && (b < 0 || freq[i] <= freq[b])) b = i;
        if (b < 0) break;
        freq[a] += freq[b];
        freq[b] = 0;
        for (int i = a;; i = next[i]) {
            ++size[i];
            if (next[i] < 0) {
                next[i] = b;
                break;
            }
        }
        for (int i = b; i >= 0; i = next[i])
            ++size[i];
    }
    int bits[33] = {};
    for (int i = 0; i < 257; ++i)
        if (size[i] > 0) ++bits[size[i]];
    for (int i = 32; i > 16; --i) // longer than 16 bits: moved up the tree
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0)
                --j;
            bits[i] -= 2;
            ++bits[i - 1];
            bits[j + 1] += 2;
            --bits[j];
        }
    int longest = 16;
    while (bits[longest] == 0)
        --longest;
    --bits[longest]; // the held-back code point
    std::memset(&table, 0, sizeof table);
    for (int i = 1; i <= 16; ++i)
        table.bits[i] = static_cast<UINT8>(bits[i]);
    int k = 0;
    for (int length = 1; length <= 32; ++length)
        for (int symbol = 0; symbol < 256; ++symbol)
            if (size[symbol] == length) table.huffval[k++] = static_cast<UINT8>(symbol);
}

// A table from a sample's optimal one, with a code for every symbol the whole picture could need (those the
// sample never used get the longest): the sample's code lengths stand in for its frequencies.
void Complete(JHUFF_TBL& table, bool dc) {
    std::vector<long> freq(256, 0);
    int k = 0;
    for (int length = 1; length <= 16; ++length)
        for (int n = 0; n < table.bits[length]; ++n)
            freq[table.huffval[k++]] = 1L << (26 - length);
    const auto need = [&](int symbol) {
        if (freq[symbol] == 0) freq[symbol] = 1;
    };
    if (dc) {
        for (int category = 0; category <= 11; ++category)
            need(category);
    } else {
        need(0x00); // end of block
        need(0xF0); // sixteen zeros
        for (int run = 0; run < 16; ++run)
            for (int category = 1; category <= 10; ++category)
                need(run << 4 | category);
    }
    OptimalTable(freq, table);
}

} // namespace

bool EncodeJpeg(const Image& image, int quality, JpegSampling sampling, bool grey,
                std::vector<std::uint8_t>& out, std::string& error) {
    out.clear();
    if (image.width <= 0 || image.height <= 0 || image.width > JPEG_MAX_DIMENSION ||
        image.height > JPEG_MAX_DIMENSION) {
        error = "too large for JPEG (" + std::to_string(image.width) + "x" + std::to_string(image.height) +
                "; at most " + std::to_string(JPEG_MAX_DIMENSION) + " pixels a side)";
        return false;
    }
    grey = grey && IsNeutral(image);
    std::vector<std::uint8_t> rows;
    if (grey || image.channels == 4) rows.resize(static_cast<std::size_t>(image.width) * 3 * 16);
    const int q = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    // Optimal tables over a large picture cost libjpeg a second pass over every coefficient, kept in memory
    // (twice the encoding time). A sample of its rows, every eighth band of 8 or 16, gives tables within a
    // tenth of a percent of those (0.05 % on 24-megapixel photographs and mosaics): they are gathered from
    // it and completed with the symbols it lacks.
    const int bandRows = !grey && EffectiveSampling(sampling, q) == JpegSampling::S420 ? 16 : 8;
    const int bands = (image.height + bandRows - 1) / bandRows;
    const bool sample =
        static_cast<std::int64_t>(image.width) * image.height >= kSampledTablesFrom && bands >= 64;
    Tables tables;
    bool ok = true;
    ErrorManager errors;
    if (sample) {
        Image part;
        part.width = image.width;
        part.channels = image.channels;
        const std::size_t stride = static_cast<std::size_t>(image.width) * image.channels;
        for (int band = 0; band < bands; band += 8) {
            const int from = band * bandRows, to = std::min(image.height, from + bandRows);
            part.pixels.insert(part.pixels.end(), image.pixels.begin() + from * stride,
                               image.pixels.begin() + to * stride);
            part.height += to - from;
        }
        EncodeState gather{&part,   q,       sampling, grey, rows.empty() ? nullptr : rows.data(),
                           nullptr, &tables, true};
        jpeg_compress_struct c;
        InitErrors(errors);
        c.err = &errors.base;
        jpeg_create_compress(&c);
        ok = Encode(c, errors, gather);
        jpeg_destroy_compress(&c);
        for (int t = 0; t < 2 && ok; ++t) {
            Complete(tables.dc[t], true);
            Complete(tables.ac[t], false);
        }
    }
    if (ok) {
        EncodeState state{
            &image, q, sampling, grey, rows.empty() ? nullptr : rows.data(), &out, sample ? &tables : nullptr,
            false};
        jpeg_compress_struct c;
        InitErrors(errors);
        c.err = &errors.base;
        jpeg_create_compress(&c);
        ok = Encode(c, errors, state);
        jpeg_destroy_compress(&c);
    }
    if (!ok) {
        out.clear();
        error = errors.base.msg_code == JERR_OUT_OF_MEMORY
                    ? "not enough memory to encode the JPEG"
                    : std::string("the JPEG encoder failed (") + errors.message + ")";
        return false;
    }
    return true;
}

} // namespace zqhost
