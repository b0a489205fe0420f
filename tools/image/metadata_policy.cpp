/*
 * Decides what metadata of a source picture goes into a result of another format and size, and
 * puts what is left behind into one note. KeptMetadata drives it: it settles the colour profile
 * first, then EXIF, XMP, Photoshop resources, text and density, each against what the target
 * format holds. EXIF is written afresh, because dropping entries moves every offset; XMP is edited
 * as text; Photoshop resources are copied block by block, with any XMP inside them cleaned the
 * same way. The cleaning steps report through flags, which KeptMetadata turns into words.
 */
#include "metadata_policy.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "format_table.h"
#include "image_codec.h"
#include "photo.h"

namespace zqhost {

namespace {

// ---- EXIF ------------------------------------------------------------------------------------------------

constexpr unsigned kExifIfdTag = 0x8769, kGpsIfdTag = 0x8825, kInteropIfdTag = 0xA005;
constexpr unsigned kMakerNoteTag = 0x927C;
constexpr unsigned kTypeLong = 4;

// The directory being copied. The same tag number is treated differently by directory, so it is
// passed along with every tag lookup.
enum class Directory { Ifd0, Exif, Gps, Interop };

// Tags whose values point at picture data outside the directories (strips, tiles, a JPEG thumbnail, TIFF
// sub-images): the data is not copied, so neither are they.
bool PointsAtPictureData(unsigned tag) {
    switch (tag) {
    case 0x0111: // StripOffsets
    case 0x0117: // StripByteCounts
    case 0x0144: // TileOffsets
    case 0x0145: // TileByteCounts
    case 0x014A: // SubIFDs
    case 0x0201: // JPEGInterchangeFormat
    case 0x0202: // JPEGInterchangeFormatLength
        return true;
    default:
        return false;
    }
}

// Bytes per element of a TIFF field type. 0 means an unknown type: CopyDirectory drops such an
// entry, since the length of its value cannot be worked out.
std::size_t TypeSize(unsigned type) {
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1; // BYTE, ASCII, SBYTE, UNDEFINED
    case 3:
    case 8:
        return 2; // SHORT, SSHORT
    case 4:
    case 9:
    case 11:
    case 13:
        return 4; // LONG, SLONG, FLOAT, IFD
    case 5:
    case 10:
    case 12:
        return 8; // RATIONAL, SRATIONAL, DOUBLE
    default:
        return 0;
    }
}

// Writes a new EXIF block from an old one: header, IFD0, then each directory's long values and
// sub-directories behind it. The byte order of the input is kept, so value bytes can be copied
// without knowing their type. The input needs at least its 8 header bytes, as they are read
// unchecked. One writer serves one Write, which moves the output away.
class ExifWriter {
  public:
    // limit_ caps the output where values are appended. Entries may point at overlapping bytes, so
    // a small block could otherwise grow many times over; 1000 bytes of input allow 5096 of
    // output.
    ExifWriter(const std::vector<std::uint8_t>& in, std::int32_t width, std::int32_t height,
               bool dropLocation, ExifRemovals& removed)
        : in_(in), little_(in[0] == 'I'), width_(width), height_(height), dropLocation_(dropLocation),
          removed_(removed), limit_(in.size() + 4096) {}

    bool Write(std::vector<std::uint8_t>& out, std::string& error) {
        // The byte order mark and the magic number come over as they are; the offset that follows
        // is always 8, so IFD0 starts right behind the header wherever it was before.
        out_.assign(in_.begin(), in_.begin() + 4);
        Put32(8);
        const std::uint64_t ifd0 = U32(4);
        // Offsets are summed in 64 bits so that a value near 4 GB cannot wrap and pass the bounds
        // test. A directory out of range counts as empty here; CopyDirectory then refuses it.
        const std::uint64_t count = ifd0 + 2 <= in_.size() ? U16(static_cast<std::size_t>(ifd0)) : 0;
        const std::uint64_t next = ifd0 + 2 + 12 * count;
        // A non-zero link after IFD0's entries means a second directory. CopyDirectory never
        // follows it, so its loss is recorded here.
        if (next + 4 <= in_.size() && U32(static_cast<std::size_t>(next)) != 0) removed_.thumbnail = true;
        if (!CopyDirectory(ifd0, Directory::Ifd0, error)) return false;
        out = std::move(out_);
        return true;
    }

  private:
    unsigned U16(std::size_t at) const {
        return little_ ? in_[at] | in_[at + 1] << 8 : in_[at] << 8 | in_[at + 1];
    }
    // Built from two U16 reads held in 32 bits, so shifting the upper half by 16 does not overflow
    // a signed int.
    std::uint32_t U32(std::size_t at) const {
        const std::uint32_t a = U16(at), b = U16(at + 2);
        return little_ ? a | b << 16 : a << 16 | b;
    }
    void Put16(unsigned v) {
        out_.push_back(static_cast<std::uint8_t>(little_ ? v : v >> 8));
        out_.push_back(static_cast<std::uint8_t>(little_ ? v >> 8 : v));
    }
    void Put32(std::uint32_t v) {
        Put16(little_ ? v & 0xFFFF : v >> 16);
        Put16(little_ ? v >> 16 : v & 0xFFFF);
    }
    // Overwrites four bytes already written. Put32 can only append, so the output is swapped
    // aside, the value is encoded into the empty buffer in the right byte order, copied into
    // place, and the output swapped back.
    void Patch32(std::size_t at, std::uint32_t v) {
        std::vector<std::uint8_t> saved;
        saved.swap(out_);
        Put32(v);
        std::copy(out_.begin(), out_.end(), saved.begin() + static_cast<std::ptrdiff_t>(at));
        out_.swap(saved);
    }

    // The sub-directory a tag of `directory` points at, if it is one this writer follows.
    bool SubDirectory(Directory directory, unsigned tag, Directory& sub) const {
        // The comma sets `sub` and then yields true; when no rule matches, `sub` is left as it
        // was.
        if (directory == Directory::Ifd0 && tag == kExifIfdTag) return sub = Directory::Exif, true;
        if (directory == Directory::Ifd0 && tag == kGpsIfdTag) return sub = Directory::Gps, true;
        if (directory == Directory::Exif && tag == kInteropIfdTag) return sub = Directory::Interop, true;
        return false;
    }

    // True when the entry count and all 12-byte entries lie inside the input. The test on `at + 2`
    // must come before the count is read. Offsets below 8 would overlap the header. The link after
    // the entries is not required.
    bool DirectoryFits(std::uint64_t at) const {
        return at >= 8 && at + 2 <= in_.size() &&
               at + 2 + 12ull * U16(static_cast<std::size_t>(at)) <= in_.size();
    }

    // The replacement for a pixel dimension tag, or -1 to copy the entry.
    std::int64_t Dimension(Directory directory, unsigned tag) const {
        // Only an entry that exists is replaced; none is added. Both passes of CopyDirectory ask
        // here, so they agree on which entries have no outside value.
        if ((directory == Directory::Exif && tag == 0xA002) ||
            (directory == Directory::Ifd0 && tag == 0x0100))
            return width_;
        if ((directory == Directory::Exif && tag == 0xA003) ||
            (directory == Directory::Ifd0 && tag == 0x0101))
            return height_;
        return -1;
    }

    // Works in passes: choose the entries, write them as one table, then append long values and
    // sub-directories and patch their offsets in. The table has to be complete first because its
    // size depends on how many entries are kept. An entry is 12 bytes: tag, type, count, then the
    // value or its offset.
    bool CopyDirectory(std::uint64_t at, Directory directory, std::string& error) {
        // The deepest chain is IFD0, Exif, Interop, which is depth 3. A failure leaves depth_
        // raised, which does no harm as the whole Write is then given up.
        if (++depth_ > 3 || !DirectoryFits(at)) {
            error = "EXIF directory out of place";
            return false;
        }
        // An entry to be written: `entry` is its position in the input, and `subDirectory` has a
        // meaning only when `sub` is true.
        struct Kept {
            std::size_t entry;
            unsigned tag;
            bool sub;
            Directory subDirectory;
        };
        std::vector<Kept> kept;
        const unsigned count = U16(static_cast<std::size_t>(at));
        for (unsigned i = 0; i < count; ++i) {
            const std::size_t entry = static_cast<std::size_t>(at) + 2 + 12 * static_cast<std::size_t>(i);
            const unsigned tag = U16(entry);
            Directory sub = Directory::Ifd0;
            const bool isSub = SubDirectory(directory, tag, sub);
            // Tested before anything else, so it goes from any directory. Maker notes commonly
            // hold offsets of their own into the old layout, which would be wrong after the move.
            if (tag == kMakerNoteTag) {
                removed_.makerNote = true;
            } else if (directory == Directory::Ifd0 && PointsAtPictureData(tag)) {
                // Strip, tile and sub-image tags are reported under the same flag as the JPEG
                // thumbnail's.
                removed_.thumbnail = true;
            } else if (isSub && sub == Directory::Gps && dropLocation_) {
                removed_.location = true;
            } else if (isSub) {
                // A pointer to a directory that does not fit is left out without failing the rest,
                // and without being reported.
                if (DirectoryFits(U32(entry + 8))) kept.push_back({entry, tag, true, sub}); // else dangling
            } else if (tag == kExifIfdTag || tag == kGpsIfdTag || tag == kInteropIfdTag ||
                       U16(entry + 2) == 13) {
                // A directory pointer where none is followed would point into the old layout.
            } else if (TypeSize(U16(entry + 2)) != 0) {
                kept.push_back({entry, tag, false, sub});
            }
        }
        // Position in out_ equals offset in the new block, since the header sits at index 0. The
        // patches below rely on that.
        const std::size_t directoryAt = out_.size();
        Put16(static_cast<unsigned>(kept.size()));
        for (const Kept& k : kept) {
            const std::int64_t dimension = Dimension(directory, k.tag);
            Put16(k.tag);
            // A dimension always becomes a single LONG, even if the source held a SHORT, so it
            // fits in the entry whatever the size.
            Put16(dimension >= 0 ? kTypeLong : U16(k.entry + 2));
            Put32(dimension >= 0 ? 1 : U32(k.entry + 4));
            // Other entries get their four value bytes unchanged. For a value of up to four bytes
            // that is the value itself; for a longer one or a sub-directory it is the old offset,
            // which the next loop overwrites.
            if (dimension >= 0)
                Put32(static_cast<std::uint32_t>(dimension));
            else
                out_.insert(out_.end(), in_.begin() + static_cast<std::ptrdiff_t>(k.entry + 8),
                            in_.begin() + static_cast<std::ptrdiff_t>(k.entry + 12));
        }
        Put32(0); // no next directory: IFD1 is the thumbnail's
        // Values that do not fit in their entry follow the directory, each at an even offset.
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const Kept& k = kept[i];
            // Skips the entry count, the earlier entries, and this entry's tag, type and count.
            // With the directory at 8, the second entry's field is at 8 + 2 + 12 + 8 = 30.
            const std::size_t field = directoryAt + 2 + 12 * i + 8;
            if (k.sub) {
                Align();
                // Must be patched before the recursion, while the end of the output is still where
                // the sub-directory will begin.
                Patch32(field, static_cast<std::uint32_t>(out_.size()));
                if (!CopyDirectory(U32(k.entry + 8), k.subDirectory, error)) return false;
                continue;
            }
            if (Dimension(directory, k.tag) >= 0) continue;
            const std::uint64_t size =
                TypeSize(U16(k.entry + 2)) * static_cast<std::uint64_t>(U32(k.entry + 4));
            // Four bytes or fewer sit in the entry and are already copied: two SHORTs stay inline,
            // while three RATIONALs take 24 bytes and are moved.
            if (size <= 4) continue;
            const std::uint64_t from = U32(k.entry + 8);
            if (from + size > in_.size()) {
                error = "EXIF value points past the data";
                return false;
            }
            Align();
            if (out_.size() + size > limit_) {
                error = "EXIF values share their bytes";
                return false;
            }
            Patch32(field, static_cast<std::uint32_t>(out_.size()));
            out_.insert(out_.end(), in_.begin() + static_cast<std::ptrdiff_t>(from),
                        in_.begin() + static_cast<std::ptrdiff_t>(from + size));
        }
        --depth_;
        return true;
    }

    // Pads with one zero byte when the length is odd, as TIFF wants values and directories to
    // begin on a word boundary.
    void Align() {
        if (out_.size() % 2 != 0) out_.push_back(0);
    }

    // Held by reference, as is removed_, so both must outlive the writer.
    const std::vector<std::uint8_t>& in_;
    bool little_;
    std::int32_t width_, height_;
    bool dropLocation_;
    ExifRemovals& removed_;
    std::size_t limit_;
    int depth_ = 0;
    std::vector<std::uint8_t> out_;
};

// ---- XMP -------------------------------------------------------------------------------------------------

// The prefixes the packet binds to `uri` (xmlns:p="uri" or 'uri'), wherever they are declared.
std::vector<std::string> PrefixesOf(const std::string& xml, const std::string& uri) {
    std::vector<std::string> prefixes;
    for (std::size_t at = xml.find("xmlns:"); at != std::string::npos; at = xml.find("xmlns:", at + 6)) {
        const std::size_t eq = xml.find('=', at);
        if (eq == std::string::npos || eq + 1 >= xml.size()) break;
        std::string prefix = xml.substr(at + 6, eq - at - 6);
        prefix.erase(
            std::remove_if(prefix.begin(), prefix.end(), [](char c) { return c == ' ' || c == '\t'; }),
            prefix.end());
        std::size_t q = eq + 1;
        while (q < xml.size() && (xml[q] == ' ' || xml[q] == '\t'))
            ++q;
        // Without a quote after the equals sign this is no declaration, so the scan moves on; an
        // unclosed quote ends it.
        if (q >= xml.size() || (xml[q] != '"' && xml[q] != '\'')) continue;
        const std::size_t end = xml.find(xml[q], q + 1);
        if (end == std::string::npos) break;
        if (xml.compare(q + 1, end - q - 1, uri) == 0) prefixes.push_back(prefix);
    }
    return prefixes;
}

// Bytes from 0x80 up are parts of UTF-8 characters and count as name characters. The cast matters,
// because isalnum is undefined for a negative char.
bool NameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Removes every element and attribute `prefix:name...` whose local name is `name` (or starts with it when
// `startsWith`). True when there was one.
bool RemoveProperty(std::string& xml, const std::string& prefix, const std::string& name, bool startsWith) {
    const std::string qualified = prefix + ":" + name;
    bool found = false;
    std::size_t at = 0;
    while ((at = xml.find(qualified, at)) != std::string::npos) {
        std::size_t end = at + qualified.size();
        if (at > 0 && NameChar(xml[at - 1])) { // part of a longer name
            at = end;
            continue;
        }
        if (startsWith)
            while (end < xml.size() && NameChar(xml[end]))
                ++end;
        else if (end < xml.size() && NameChar(xml[end])) {
            at = end;
            continue;
        }
        // The whole name is needed to find the end tag: for "exif:GPS" with `startsWith` it may be
        // "exif:GPSLatitude".
        const std::string full = xml.substr(at, end - at);
        if (at > 0 && xml[at - 1] == '<') { // an element, to its end tag or as an empty one
            const std::size_t close = xml.find('>', end);
            // Markup that never closes stops the search; what was removed before stays removed.
            if (close == std::string::npos) return found;
            std::size_t stop = close + 1;
            if (xml[close - 1] != '/') {
                const std::size_t endTag = xml.find("</" + full, close);
                const std::size_t endClose = endTag == std::string::npos ? endTag : xml.find('>', endTag);
                if (endClose == std::string::npos) return found;
                stop = endClose + 1;
            }
            xml.erase(at - 1, stop - (at - 1));
            // The search resumes where the '<' stood, so a property that directly follows the
            // erased one is still found.
            at = at - 1;
            found = true;
            continue;
        }
        // An attribute: name, '=', a quoted value; the whitespace before it goes too.
        std::size_t q = end;
        while (q < xml.size() && (xml[q] == ' ' || xml[q] == '\t' || xml[q] == '\n' || xml[q] == '\r'))
            ++q;
        // No equals sign means this is an end tag or ordinary text, so it is stepped over.
        if (q >= xml.size() || xml[q] != '=') {
            at = end;
            continue;
        }
        ++q;
        while (q < xml.size() && (xml[q] == ' ' || xml[q] == '\t' || xml[q] == '\n' || xml[q] == '\r'))
            ++q;
        if (q >= xml.size() || (xml[q] != '"' && xml[q] != '\'')) {
            at = end;
            continue;
        }
        const std::size_t valueEnd = xml.find(xml[q], q + 1);
        if (valueEnd == std::string::npos) return found;
        // Taking the blanks in front as well turns `a="1" exif:GPSLatitude="x" b="2"` into `a="1"
        // b="2"`, with the separator before `b` intact.
        std::size_t begin = at;
        while (begin > 0 && (xml[begin - 1] == ' ' || xml[begin - 1] == '\t' || xml[begin - 1] == '\n' ||
                             xml[begin - 1] == '\r'))
            --begin;
        xml.erase(begin, valueEnd + 1 - begin);
        at = begin;
        found = true;
    }
    return found;
}

// ---- Photoshop resources ---------------------------------------------------------------------------------

unsigned Big16(const std::uint8_t* p) {
    return static_cast<unsigned>(p[0]) << 8 | p[1];
}
std::uint32_t Big32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(Big16(p)) << 16 | Big16(p + 2);
}

} // namespace

// Results go through locals, so `out` and `removed` change only on success. ReadExifOrientation is
// called for its verdict on the block; the orientation it reads is not used here.
bool RebuildExif(const std::vector<std::uint8_t>& exif, std::int32_t width, std::int32_t height,
                 bool dropLocation, std::vector<std::uint8_t>& out, ExifRemovals& removed,
                 std::string& error) {
    int orientation;
    if (!ReadExifOrientation(exif, orientation, nullptr, error)) return false;
    ExifRemovals found;
    ExifWriter writer(exif, width, height, dropLocation, found);
    std::vector<std::uint8_t> written;
    if (!writer.Write(written, error)) return false;
    out = std::move(written);
    removed = found;
    return true;
}

// Looks properties up by namespace address, since a packet may bind any prefix to it. The flags
// are only ever set, never cleared, so a caller can gather them over several packets.
void CleanXmp(std::vector<std::uint8_t>& xmp, bool dropLocation, bool& thumbnail, bool& location) {
    std::string xml(xmp.begin(), xmp.end());
    // Preview and Location removals are reported through the flags; Stale ones go silently.
    enum class Kind { Preview, Location, Stale };
    struct Property {
        const char* uri;
        const char* name;
        bool startsWith;
        Kind kind;
    };
    // Stale: the result is written upright at its own size, so a copy of the source's orientation or
    // dimensions would make a viewer turn or scale it again; without them the written EXIF stands.
    static const Property kProperties[] = {
        {"http://ns.adobe.com/xap/1.0/", "Thumbnails", false, Kind::Preview},
        {"http://ns.google.com/photos/1.0/image/", "Data", false, Kind::Preview},
        {"http://ns.google.com/photos/1.0/depthmap/", "Data", false, Kind::Preview},
        {"http://ns.google.com/photos/1.0/depthmap/", "Confidence", false, Kind::Preview},
        {"http://ns.adobe.com/exif/1.0/", "GPS", true, Kind::Location},
        {"http://ns.adobe.com/tiff/1.0/", "Orientation", false, Kind::Stale},
        {"http://ns.adobe.com/tiff/1.0/", "ImageWidth", false, Kind::Stale},
        {"http://ns.adobe.com/tiff/1.0/", "ImageLength", false, Kind::Stale},
        {"http://ns.adobe.com/exif/1.0/", "PixelXDimension", false, Kind::Stale},
        {"http://ns.adobe.com/exif/1.0/", "PixelYDimension", false, Kind::Stale},
    };
    for (const Property& p : kProperties) {
        if (p.kind == Kind::Location && !dropLocation) continue;
        for (const std::string& prefix : PrefixesOf(xml, p.uri))
            if (RemoveProperty(xml, prefix, p.name, p.startsWith)) {
                if (p.kind == Kind::Location) location = true;
                if (p.kind == Kind::Preview) thumbnail = true;
            }
    }
    xmp.assign(xml.begin(), xml.end());
}

// Builds a new list and replaces `irb` only at the end; when a length does not fit, it returns
// false with `irb` and the flags untouched.
bool CleanPhotoshopResources(std::vector<std::uint8_t>& irb, bool dropLocation, bool& thumbnail,
                             bool& exifCopy, bool& location) {
    std::vector<std::uint8_t> out;
    bool thumb = false, copy = false, gps = false;
    std::size_t at = 0;
    while (at < irb.size()) {
        // Signature, id, a Pascal name padded to an even length, the data's size, the data padded likewise.
        if (irb.size() - at < 7) return false;
        // The length byte plus the name, rounded up to even: an empty name takes 2 bytes, one of 3
        // takes 4, one of 4 takes 6. An empty name thus gives a 12-byte header.
        const std::size_t nameBytes = (1 + irb[at + 6] + 1) & ~std::size_t{1};
        const std::size_t header = 6 + nameBytes + 4;
        if (irb.size() - at < header) return false;
        const std::uint64_t size = Big32(&irb[at + header - 4]);
        // Compared by subtraction from what is left, which the header test above keeps from going
        // below zero.
        if (size > irb.size() - at - header) return false;
        const unsigned id = Big16(&irb[at + 4]);
        const std::size_t dataAt = at + header;
        // Data of 5 bytes occupies 6. The minimum accepts a last block whose padding byte is
        // absent.
        const std::size_t next = std::min(irb.size(), dataAt + static_cast<std::size_t>((size + 1) & ~1ull));
        if (id == 1033 || id == 1036) {
            thumb = true;
        } else if (id == 1058 || id == 1059) {
            copy = true;
        } else if (id == 1060) {
            std::vector<std::uint8_t> xmp(irb.begin() + static_cast<std::ptrdiff_t>(dataAt),
                                          irb.begin() + static_cast<std::ptrdiff_t>(dataAt + size));
            CleanXmp(xmp, dropLocation, thumb, gps);
            // Copies the header up to its size field, then writes a new size, because cleaning may
            // have shortened the packet; the padding follows the new length too.
            out.insert(out.end(), irb.begin() + static_cast<std::ptrdiff_t>(at),
                       irb.begin() + static_cast<std::ptrdiff_t>(dataAt - 4));
            for (int shift = 24; shift >= 0; shift -= 8)
                out.push_back(static_cast<std::uint8_t>(xmp.size() >> shift));
            out.insert(out.end(), xmp.begin(), xmp.end());
            if (xmp.size() % 2 != 0) out.push_back(0);
        } else {
            out.insert(out.end(), irb.begin() + static_cast<std::ptrdiff_t>(at),
                       irb.begin() + static_cast<std::ptrdiff_t>(next));
        }
        at = next;
    }
    irb = std::move(out);
    thumbnail = thumbnail || thumb;
    exifCopy = exifCopy || copy;
    location = location || gps;
    return true;
}

// The four raw bytes of the colour space field, with trailing blanks, as in "RGB ". Empty when the
// data is shorter than the 128-byte ICC header.
std::string IccColourSpace(const std::vector<std::uint8_t>& profile) {
    if (profile.size() < 128) return "";
    return std::string(profile.begin() + 16, profile.begin() + 20);
}

// Losses go into two lists: `removed` holds finished phrases, `notHeld` holds things the format
// has no place for, which are joined into one phrase at the end. Colour data is settled before
// --strip is looked at, so that option does not touch it.
ImageMetadata KeptMetadata(const ImageMetadata& source, const MetadataTarget& target,
                           const MetadataOptions& options, std::vector<std::string>& notes) {
    ImageMetadata kept;
    // Starts from what was already skipped at the source, so those losses appear in the same note.
    std::vector<std::string> removed = source.skipped;
    // Where the format table says the format holds EXIF, ICC and the PNG colour chunks. XMP and the density
    // go where EXIF does (JPEG segments, PNG chunks); Photoshop resources have a place only in JPEG
    // segments, text chunks only among PNG's.
    const FormatRow* row = FindFormat(target.format);
    const bool holdsExif = row != nullptr && row->exif, holdsIcc = row != nullptr && row->icc;
    const bool holdsColour = row != nullptr && row->colourChunks;
    const bool jpeg = target.format == Format::Jpeg;
    const std::string formatName = FormatName(target.format);
    std::vector<std::string> notHeld; // what the format has no place for

    // Colours: the profile only where it describes samples like the result's.
    std::vector<std::uint8_t> profile = source.icc;
    bool inflated = true;
    // A ready profile wins; the PNG form is unpacked only when there is none.
    if (profile.empty() && !source.iccp.empty()) inflated = ProfileFromIccp(source.iccp, profile);
    if (!source.icc.empty() || !source.iccp.empty()) {
        std::string space = IccColourSpace(profile);
        const std::string wanted = target.colourSpace;
        // The order of tests picks the reason given: a profile that cannot be read or does not
        // match is reported as such even when the format holds no profiles at all.
        if (!inflated) {
            removed.push_back("the ICC profile (its PNG chunk does not inflate)");
        } else if (space.empty()) {
            removed.push_back("the ICC profile (too short to be one)");
        } else if (space != wanted) {
            // Blanks are trimmed for the message only, after the comparison: "a GRAY ICC profile
            // (the result is RGB)".
            while (!space.empty() && space.back() == ' ')
                space.pop_back();
            removed.push_back("a " + space + " ICC profile (the result is " +
                              std::string(wanted.substr(0, wanted.find(' '))) + ")");
        } else if (!holdsIcc) {
            notHeld.push_back("the ICC profile");
        } else if (!source.iccp.empty()) {
            kept.iccp = source.iccp; // both forms: the writer of each format takes its own
            kept.icc = std::move(profile);
        } else {
            kept.iccp = IccpFromProfile(profile);
            kept.icc = std::move(profile);
        }
    }
    if (!source.colour.empty()) {
        if (holdsColour) {
            kept.colour = source.colour;
        } else {
            std::string names;
            for (const PngChunk& c : source.colour)
                if (c.type != "sRGB" || !jpeg) // a JPEG without a profile is taken as sRGB anyway
                    names += (names.empty() ? "" : ", ") + c.type;
            if (!names.empty()) notHeld.push_back("the PNG chunks " + names);
        }
    }

    if (options.strip) {
        std::string what;
        auto add = [&](bool present, const char* name) {
            if (present) what += (what.empty() ? "" : ", ") + std::string(name);
        };
        add(!source.exif.empty(), "EXIF");
        add(!source.xmp.empty(), "XMP");
        add(!source.irb.empty(), "IPTC and Photoshop resources");
        add(!source.text.empty(), "text chunks");
        add(source.density.unit != Density::None, "the density");
        if (!what.empty()) removed.push_back(what + " (--strip)");
    } else {
        bool thumbnail = false, makerNote = false, location = false, exifCopy = false;
        if (!source.exif.empty()) {
            ExifRemovals exif;
            std::string error;
            // Rebuilt even for a format without EXIF. If it fails, the error is the reason given,
            // and the empty result keeps it from being listed a second time under `notHeld`.
            if (!RebuildExif(source.exif, target.width, target.height, options.stripLocation, kept.exif, exif,
                             error)) {
                removed.push_back("EXIF (" + error + ")");
                kept.exif.clear();
            }
            thumbnail = exif.thumbnail;
            makerNote = exif.makerNote;
            // This assigns, while the XMP and Photoshop steps below only ever set `location` to
            // true, so EXIF has to come first.
            location = exif.location;
            if (!holdsExif && !kept.exif.empty()) {
                notHeld.push_back("EXIF");
                kept.exif.clear();
            }
        }
        bool xmpThumbnail = false;
        if (!source.xmp.empty()) {
            kept.xmp = source.xmp;
            CleanXmp(kept.xmp, options.stripLocation, xmpThumbnail, location);
            if (!holdsExif) {
                notHeld.push_back("XMP");
                kept.xmp.clear();
            }
        }
        bool irbThumbnail = false;
        if (!source.irb.empty() && !jpeg) {
            notHeld.push_back("IPTC and Photoshop resources");
        } else if (!source.irb.empty()) {
            kept.irb = source.irb;
            if (!CleanPhotoshopResources(kept.irb, options.stripLocation, irbThumbnail, exifCopy, location)) {
                removed.push_back("IPTC and Photoshop resources (their lengths do not add up)");
                kept.irb.clear();
            }
        }
        if (!source.text.empty()) {
            if (holdsColour)
                kept.text = source.text;
            else
                notHeld.push_back("the PNG text chunks");
        }
        if (source.density.unit != Density::None) {
            if (holdsExif)
                kept.density = source.density;
            else
                notHeld.push_back("the density");
        }
        if (!holdsExif) // nothing of it is written: what it held need not be listed
            thumbnail = makerNote = location = xmpThumbnail = false;
        // One phrase for each kind of loss, however many entries, properties or blocks it covered.
        if (thumbnail) removed.push_back("the EXIF thumbnail");
        if (makerNote) removed.push_back("the MakerNote");
        if (xmpThumbnail) removed.push_back("the pictures embedded in XMP");
        if (irbThumbnail) removed.push_back("Photoshop's thumbnail");
        if (exifCopy) removed.push_back("Photoshop's copy of EXIF");
        if (location) removed.push_back("the GPS location (--strip-location)");
    }
    // Yields one phrase such as "EXIF, XMP (... holds none)" with the format's name, rather than
    // one for each item.
    if (!notHeld.empty()) {
        std::string what;
        for (const std::string& n : notHeld)
            what += (what.empty() ? "" : ", ") + n;
        removed.push_back(what + " (" + formatName + " holds none)");
    }
    // At most one note is added, such as "metadata not kept: the EXIF thumbnail; the MakerNote";
    // when nothing was lost, `notes` is left alone.
    if (!removed.empty()) {
        std::string line = "metadata not kept: ";
        for (std::size_t i = 0; i < removed.size(); ++i)
            line += (i == 0 ? "" : "; ") + removed[i];
        notes.push_back(line);
    }
    kept.orientation = 1;
    return kept;
}

} // namespace zqhost
