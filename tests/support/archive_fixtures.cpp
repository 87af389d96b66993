/*
 * Builds ZIP archives in memory for tests, both sound and deliberately broken. Each builder fills
 * zip_entry values with generated game contents, adjusts single fields such as the flags, method
 * or declared size, and has make_zip turn the list into bytes. Damage to the archive itself is
 * done afterwards, on the finished bytes.
 */
#include "support/archive_fixtures.h"

#include "support/fixtures.h"

namespace {

using fixture::long_file;
using fixture::pair;

bytes game(const std::vector<placed>& values, std::int64_t size = long_file) {
    return expected_bytes(size, values);
}

} // namespace

bytes archive_of_every_kind(bool with_archive_inside) {
    zip_entry utf8{"\xCE\xA9\xCE\xBC.EXE", game(pair)};
    // Bit 11 of the ZIP flags marks the name as UTF-8; without it readers take the name as CP437.
    utf8.flags = 0x800;
    zip_entry described{"DESCR.EXE", game(pair)};
    // Bit 3 says that the CRC and sizes follow the data in a descriptor.
    described.flags = 8;
    zip_entry wide{"WIDE.EXE", game(fixture::patched)};
    wide.zip64 = true;
    zip_entry stored{"STORED.EXE", game(pair)};
    stored.method = 0;
    const std::string text = "nothing to see";
    std::vector<zip_entry> entries = {
        {"DOOM/", {}},
        {"DOOM/DOOM.EXE", game(pair)},
        stored,
        {"AMBIG.EXE", game(fixture::second_vendor)},
        {"NEAREND.EXE", game(pair, 1000)},
        {"LONELY.EXE", game({{100, vendor}})},
        {"README.TXT", bytes(text.begin(), text.end())},
        {"EMPTY.EXE", {}},
        {"\x8E"
         "RGER.EXE",
         game(pair)},
        utf8,
        described,
        wide,
    };
    if (with_archive_inside) {
        entries.push_back({"INNER.ZIP", make_zip({{"IN.EXE", game(pair)}})});
    }
    return make_zip(entries);
}

bytes archive_of_large_members() {
    bytes noise(200000);
    std::uint32_t state = 1;
    for (unsigned char& byte : noise) {
        // The unsigned state wraps at 32 bits, and the fixed seed gives the same noise on every
        // run. The top byte is taken because the low bits of such a generator repeat soon: state 1
        // becomes 0x41C67EA6, giving 0x41.
        state = state * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(state >> 24);
    }
    zip_entry stored{"STORED.EXE", game({}, 300000)};
    stored.method = 0;
    return make_zip({{"PAIR.EXE", game(pair, 300000)},
                     {"ZEROS.EXE", game({}, 65536)},
                     {"NOISE.EXE", noise},
                     stored,
                     {"LATE.EXE", game({{299000, vendor}}, 300000)}});
}

std::vector<bad_member> bad_members() {
    zip_entry crc{"CRC.EXE", game(pair)};
    crc.crc_xor = 1;
    zip_entry locked{"LOCKED.EXE", game(pair)};
    locked.flags = 1;
    zip_entry imploded{"IMPLODE.EXE", game(pair)};
    imploded.method = 6;
    zip_entry longer{"LONGER.EXE", game(pair)};
    longer.declared = 1000; // inflates to more than it says
    zip_entry shorter{"SHORTER.EXE", game(pair)};
    // One byte more than the contents were asked to have.
    shorter.declared = long_file + 1;
    return {
        {"crc", crc, ": its CRC-32 is wrong, not read!"},
        {"encrypted", locked, ": encrypted, not read!"},
        {"method", imploded, ": packed by a method not read here!"},
        {"longer", longer, ": unpacks past its size, not read!"},
        {"shorter", shorter, ": unpacks short of its size, not read!"},
    };
}

bytes archive_with_bad_member(const zip_entry& bad) {
    // The bad member comes first, so GOOD.EXE is reached only by going on past it.
    return make_zip({bad, {"GOOD.EXE", game(pair)}});
}

std::vector<damaged_archive> damaged_archives() {
    const bytes whole = make_zip({{"A.EXE", game(pair)}, {"B.EXE", game(pair)}});
    bytes lying = whole;
    // Three entries, where two are, in the end record's two counts.
    const std::size_t end_record = lying.size() - 22;
    // Offset 10 holds the total count and offset 8 this disk's, both little-endian, so the low
    // byte suffices.
    lying.at(end_record + 10) = 3;
    lying.at(end_record + 8) = 3;
    return {
        {"cut", bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)),
         " 0 patchable,"},
        {"lying", lying, " 2 patchable,"},
    };
}
