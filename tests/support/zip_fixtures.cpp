// Writes the archives the suites survey into a folder, for the page's
// suite to survey in the browsers and compare with the program:
//
//   kalstern_zip_fixtures FOLDER
#include "support/fixtures.h"
#include "support/zip_writer.h"

#include <cstdio>
#include <string>

namespace {

using fixture::long_file;
using fixture::pair;

bytes game(const std::vector<placed>& values, std::int64_t size = long_file) {
    return expected_bytes(size, values);
}

// Every way a member can be stored and named.
bytes members_of_every_kind() {
    zip_entry utf8{"\xCE\xA9\xCE\xBC.EXE", game(pair)};
    utf8.flags = 0x800;
    zip_entry described{"DESCR.EXE", game(pair)};
    described.flags = 8;
    zip_entry wide{"WIDE.EXE", game(fixture::patched)};
    wide.zip64 = true;
    zip_entry stored{"STORED.EXE", game(pair)};
    stored.method = 0;
    return make_zip({
        {"DOOM/", {}},
        {"DOOM/DOOM.EXE", game(pair)},
        stored,
        {"AMBIG.EXE", game(fixture::second_vendor)},
        {"NEAREND.EXE", game(pair, 1000)},
        {"LONELY.EXE", game({{100, vendor}})},
        {"README.TXT", bytes{'h', 'i'}},
        {"EMPTY.EXE", {}},
        {"\x8E"
         "RGER.EXE",
         game(pair)},
        utf8,
        described,
        wide,
        {"INNER.ZIP", make_zip({{"IN.EXE", game(pair)}})},
    });
}

// Members larger than the reader keeps, one of them of random bytes.
bytes large_members() {
    bytes noise(200000);
    std::uint32_t state = 1;
    for (unsigned char& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(state >> 24);
    }
    zip_entry stored{"STORED.EXE", game({}, 300000)};
    stored.method = 0;
    return make_zip({{"PAIR.EXE", game(pair, 300000)},
                     {"NOISE.EXE", noise},
                     stored,
                     {"LATE.EXE", game({{299000, vendor}}, 300000)}});
}

// A member that cannot be read, beside one that can.
bytes with_bad_member(zip_entry bad) {
    return make_zip({bad, {"GOOD.EXE", game(pair)}});
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: kalstern_zip_fixtures FOLDER\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    write_file(folder + "/KINDS.ZIP", members_of_every_kind());
    write_file(folder + "/LARGE.ZIP", large_members());
    zip_entry crc{"CRC.EXE", game(pair)};
    crc.crc_xor = 1;
    zip_entry locked{"LOCKED.EXE", game(pair)};
    locked.flags = 1;
    zip_entry imploded{"IMPLODE.EXE", game(pair)};
    imploded.method = 6;
    zip_entry longer{"LONGER.EXE", game(pair)};
    longer.declared = 1000;
    zip_entry shorter{"SHORTER.EXE", game(pair)};
    shorter.declared = long_file + 1;
    write_file(folder + "/CRC.ZIP", with_bad_member(crc));
    write_file(folder + "/LOCKED.ZIP", with_bad_member(locked));
    write_file(folder + "/IMPLODE.ZIP", with_bad_member(imploded));
    write_file(folder + "/LONGER.ZIP", with_bad_member(longer));
    write_file(folder + "/SHORTER.ZIP", with_bad_member(shorter));
    const bytes whole = make_zip({{"A.EXE", game(pair)}, {"B.EXE", game(pair)}});
    write_file(folder + "/CUT.ZIP",
               bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
    bytes lying = whole;
    lying[lying.size() - 22 + 10] = 3;
    lying[lying.size() - 22 + 8] = 3;
    write_file(folder + "/LYING.ZIP", lying);
    return 0;
}
