#include "support/zip_writer.h"

#include <zlib.h>

namespace {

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
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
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
    const bool described = local && (e.flags & 8) != 0;
    put32(b, described ? 0 : w.crc);
    put32(b, described ? 0 : e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(w.packed));
    put32(b, described ? 0 : e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(w.size));
    put16(b, static_cast<unsigned>(e.name.size()));
}

bytes zip64_extra(const written& w, bool central) {
    bytes x;
    put16(x, 1);
    put16(x, central ? 24 : 16);
    put64(x, w.size);
    put64(x, w.packed);
    if (central) {
        put64(x, w.offset);
    }
    return x;
}

} // namespace

bytes make_zip(const std::vector<zip_entry>& entries, const bytes& prefix, bool zip64_end) {
    bytes out = prefix;
    bytes directory;
    for (const zip_entry& e : entries) {
        const bytes packed = e.method == 8 ? deflated(e.data) : e.data;
        written w{};
        w.crc =
            static_cast<std::uint32_t>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size()))) ^
            e.crc_xor;
        w.packed = packed.size();
        w.size = e.declared >= 0 ? static_cast<std::uint64_t>(e.declared) : e.data.size();
        w.offset = out.size() - prefix.size();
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
        put32(directory, 0x02014b50);
        put16(directory, 20); // made by
        header_fields(directory, e, w, false);
        const bytes central_extra = e.zip64 ? zip64_extra(w, true) : bytes{};
        put16(directory, static_cast<unsigned>(central_extra.size()));
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, 0); // external attributes
        put32(directory, e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(w.offset));
        directory.insert(directory.end(), e.name.begin(), e.name.end());
        directory.insert(directory.end(), central_extra.begin(), central_extra.end());
    }
    const std::uint64_t directory_at = out.size() - prefix.size();
    out.insert(out.end(), directory.begin(), directory.end());
    if (zip64_end) {
        const std::uint64_t end64_at = out.size() - prefix.size();
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries.size());
        put64(out, entries.size());
        put64(out, directory.size());
        put64(out, directory_at);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, end64_at);
        put32(out, 1);
    }
    const auto count = zip64_end ? 0xFFFFu : static_cast<unsigned>(entries.size());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, zip64_end ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory.size()));
    put32(out, zip64_end ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory_at));
    put16(out, 0);
    return out;
}
