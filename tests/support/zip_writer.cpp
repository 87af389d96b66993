/*
 * Builds ZIP archives in memory from a list of entries, including ones whose declared sizes,
 * checksums or offsets differ from their data. make_zip appends each local header and its data to
 * the output while collecting the central directory separately, then adds that directory and the
 * end records. One `written` record per entry carries the same figures to both headers. Other
 * helpers force a chosen CRC-32 and build a Unicode path field.
 */
#include "support/zip_writer.h"

#include <zlib.h>

namespace {

// Little-endian, low byte first: 0x5A21 becomes 21 5A. Bits above the sixteenth are dropped, which
// put32 and callers with larger counts depend on.
void put16(bytes& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

void put64(bytes& b, std::uint64_t v) {
    put32(b, static_cast<std::uint32_t>(v));
    put32(b, static_cast<std::uint32_t>(v >> 32));
}

bytes deflated(const bytes& data) {
    z_stream z{};
    // Negative window bits ask zlib for a raw deflate stream without its own header and checksum,
    // which is what ZIP method 8 holds.
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound leaves room for the whole result, so a single deflate call with Z_FINISH can
    // complete it.
    bytes out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<unsigned char*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct written {
    std::uint32_t crc;
    std::uint64_t packed;
    std::uint64_t size;
    std::uint64_t offset;
};

// A local or central header's fields from the version needed on.
void header_fields(bytes& b, const zip_entry& e, const written& w, bool local) {
    put16(b, e.zip64 ? 45 : 20);
    put16(b, e.flags);
    put16(b, e.method);
    put16(b, 0);      // time
    put16(b, 0x5A21); // date
    // With flag 8 the local header holds zeros and the figures follow the data in a descriptor.
    // The central header carries them regardless, and the zeros take precedence over the ZIP64
    // markers.
    const bool described = local && (e.flags & 8) != 0;
    put32(b, described ? 0 : w.crc);
    put32(b, described ? 0 : e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(w.packed));
    put32(b, described ? 0 : e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(w.size));
    put16(b, static_cast<unsigned>(e.name.size()));
}

bytes zip64_extra(const written& w, bool central) {
    bytes x;
    put16(x, 1);
    // This length leaves out the four bytes of tag and length: two 8-byte values make 16, and the
    // offset brings it to 24. The order is fixed, with the unpacked size first.
    put16(x, central ? 24 : 16);
    put64(x, w.size);
    put64(x, w.packed);
    if (central) {
        put64(x, w.offset);
    }
    return x;
}

void put_central(bytes& directory, const zip_entry& e, const written& w) {
    put32(directory, 0x02014b50);
    put16(directory, 20); // made by
    header_fields(directory, e, w, false);
    bytes central_extra = e.zip64 ? zip64_extra(w, true) : bytes{};
    // The entry's own extra fields go into the central header only; the local header gets at most
    // the ZIP64 field.
    central_extra.insert(central_extra.end(), e.extra.begin(), e.extra.end());
    put16(directory, static_cast<unsigned>(central_extra.size()));
    put16(directory, 0); // comment
    put16(directory, 0); // disk
    put16(directory, 0); // internal attributes
    put32(directory, 0); // external attributes
    put32(directory, e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(w.offset));
    directory.insert(directory.end(), e.name.begin(), e.name.end());
    directory.insert(directory.end(), central_extra.begin(), central_extra.end());
}

} // namespace

bytes make_zip(const std::vector<zip_entry>& entries, const bytes& prefix, bool zip64_end) {
    zip_end end;
    end.zip64 = zip64_end;
    return make_zip(entries, prefix, end);
}

bytes with_crc(const bytes& data, std::uint32_t crc) {
    // CRC-32's table, and which entry has each top byte: four bytes added
    // are the table entries whose top bytes lead back from the register
    // wanted to the one the data leaves.
    std::uint32_t table[256];
    unsigned char with_top[256];
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
        // The 256 table entries have distinct top bytes, so this fills the whole inverse table.
        with_top[c >> 24] = static_cast<unsigned char>(n);
    }
    unsigned char index[4];
    // A CRC-32 is inverted at the end, so the register to reach is the complement of the wanted
    // value.
    std::uint32_t wanted = ~crc;
    for (int i = 3; i >= 0; --i) {
        index[i] = with_top[wanted >> 24];
        // Walks one step backwards. The shift in the forward step leaves the register's top byte
        // to the table entry alone, which is how that entry was identified. The low byte stays
        // unknown and is settled by the forward pass.
        wanted = (wanted ^ table[index[i]]) << 8;
    }
    bytes out = data;
    auto reg = ~static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    for (const unsigned char i : index) {
        // Each added byte is chosen so that, combined with the register's low byte, it selects the
        // planned table entry. The result is four bytes longer than the data.
        out.push_back(static_cast<unsigned char>((reg ^ i) & 0xFF));
        reg = table[i] ^ (reg >> 8);
    }
    return out;
}

bytes unicode_path_field(const std::string& stored, const std::string& utf8) {
    bytes x;
    put16(x, 0x7075);
    // The 5 covers the version byte and the CRC-32 of the stored name, so a 6-byte UTF-8 name
    // gives a length of 11.
    put16(x, static_cast<unsigned>(5 + utf8.size()));
    x.push_back(1);
    put32(x,
          static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const unsigned char*>(stored.data()),
                                           static_cast<uInt>(stored.size()))));
    x.insert(x.end(), utf8.begin(), utf8.end());
    return x;
}

bytes make_zip(const std::vector<zip_entry>& entries, const bytes& prefix, const zip_end& end) {
    const bool zip64_end = end.zip64;
    bytes out = prefix;
    bytes directory;
    std::vector<written> all;
    for (const zip_entry& e : entries) {
        const bytes packed = e.method == 8 ? deflated(e.data) : e.data;
        written w{};
        w.crc =
            static_cast<std::uint32_t>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size()))) ^
            e.crc_xor;
        w.packed =
            e.declared_packed >= 0 ? static_cast<std::uint64_t>(e.declared_packed) : packed.size();
        w.size = e.declared >= 0 ? static_cast<std::uint64_t>(e.declared) : e.data.size();
        // Offsets are counted from the end of the prefix, so they do not change with the prefix's
        // length.
        w.offset = out.size() - prefix.size();
        if (e.shares_data_of >= 0) {
            // All figures come from an earlier entry, including its offset, so two directory
            // entries lead to one local header. The index must name an entry already handled.
            w = all[static_cast<std::size_t>(e.shares_data_of)];
        }
        all.push_back(w);
        if (e.shares_data_of >= 0) {
            put_central(directory, e, w);
            continue;
        }
        put32(out, 0x04034b50);
        header_fields(out, e, w, true);
        const bytes local_extra = e.zip64 ? zip64_extra(w, false) : bytes{};
        put16(out, static_cast<unsigned>(local_extra.size()));
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), local_extra.begin(), local_extra.end());
        out.insert(out.end(), packed.begin(), packed.end());
        if ((e.flags & 8) != 0) {
            put32(out, 0x08074b50);
            put32(out, w.crc);
            put32(out, static_cast<std::uint32_t>(w.packed));
            put32(out, static_cast<std::uint32_t>(w.size));
        }
        put_central(directory, e, w);
    }
    const std::uint64_t directory_at = out.size() - prefix.size();
    out.insert(out.end(), directory.begin(), directory.end());
    if (zip64_end) {
        const std::uint64_t end64_at = out.size() - prefix.size();
        put32(out, 0x06064b50);
        // The record's size excludes its signature and this field itself: the fixed fields that
        // follow take 44 bytes, plus any extensible data.
        put64(out, 44 + end.zip64_extensible.size());
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries.size());
        put64(out, entries.size());
        put64(out, directory.size());
        put64(out, directory_at);
        out.insert(out.end(), end.zip64_extensible.begin(), end.zip64_extensible.end());
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, end64_at);
        put32(out, 1);
    }
    // With a ZIP64 end, the classic record holds all-ones markers that send a reader to the ZIP64
    // record for the count, size and offset.
    const auto count = zip64_end ? 0xFFFFu : static_cast<unsigned>(entries.size());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, zip64_end ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory.size()));
    put32(out, zip64_end ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory_at));
    put16(out, static_cast<unsigned>(end.comment.size()));
    out.insert(out.end(), end.comment.begin(), end.comment.end());
    return out;
}
