// FAT volumes made with dosfstools and mtools, read as mtools reads them:
// every file's name and bytes, each folder's entries in their order; a
// fragmented file's places as sleuthkit's istat gives them; the check of
// a chain; and volumes damaged by patching bytes, each refused promptly
// with its reason.
#include "support/game_file.h"
#include "support/image_tools.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace {

const std::vector<std::string> fat_tools = {"mkfs.fat", "mformat", "mcopy", "mmd",
                                            "mdel",     "mtype",   "mdir"};

// Runs a command in the folder, with UTF-8 names.
std::string in_folder(const std::string& folder, const std::string& command) {
    return run_tool("cd '" + folder + "' && LC_ALL=C.UTF-8 " + command);
}

// Fills a volume (mtools' name for an image: a file, with @@offset where the
// volume starts past the disk's start) with a small tree of files:
// folders, long names, a name in lower case that fits 8.3, a deleted
// file, files of several clusters.
void fill_volume(const std::string& folder, const std::string& image) {
    write_pattern(folder + "/game.bin", 70000, 1);
    write_pattern(folder + "/readme.txt", 100, 2);
    write_pattern(folder + "/GONE.TXT", 5000, 3);
    write_pattern(folder + "/empty", 0, 4);
    const std::string i = "-i '" + image + "' ";
    in_folder(folder, "mmd " + i + "::/GAMES ::/GAMES/Deep ::/GAMES/Deep/Deeper");
    in_folder(folder, "mcopy " + i + "game.bin '::/GAMES/The Game.exe'");
    in_folder(folder, "mcopy " + i + "readme.txt ::/GAMES/readme.txt");
    in_folder(folder, "mcopy " + i + "GONE.TXT ::/GAMES/GONE.TXT");
    in_folder(folder, "mcopy " + i + "readme.txt '::/GAMES/Deep/Ärger über.txt'");
    in_folder(folder, "mcopy " + i + "game.bin ::/GAMES/Deep/Deeper/GAME.EXE");
    in_folder(folder, "mcopy " + i + "empty ::/EMPTY");
    in_folder(folder, "mcopy " + i + "readme.txt ::/README.TXT");
    in_folder(folder, "mdel " + i + "::/GAMES/GONE.TXT");
}

// What mtools lists of a volume: each path, folders ending in "/".
std::set<std::string> mtools_paths(const std::string& folder, const std::string& image) {
    std::istringstream lines(in_folder(folder, "mdir -/ -b -i '" + image + "' ::"));
    std::set<std::string> paths;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("::", 0) == 0) {
            paths.insert(line.substr(2));
        }
    }
    return paths;
}

// Checks the walk of the image against mtools: the same paths, each
// file's bytes as mtype gives them, each folder's entries in mdir's order.
void expect_as_mtools(const std::string& folder, const std::string& image_file,
                      const std::string& mtools_image, const std::string& prefix) {
    std::vector<walked_entry> entries;
    ASSERT_TRUE(walk_image(folder + "/" + image_file, &entries));
    std::set<std::string> ours;
    std::map<std::string, std::vector<std::string>> in_folders;
    for (const walked_entry& e : entries) {
        ASSERT_TRUE(e.kind == image_entry_file || e.kind == image_entry_folder)
            << e.name << ": " << image_reason_words(e.reason);
        ASSERT_EQ(e.name.rfind(prefix, 0), 0U) << e.name;
        const std::string path = e.path + (e.kind == image_entry_folder ? "/" : "");
        ours.insert(path);
        in_folders[e.path.substr(0, e.path.rfind('/') + 1)].push_back(path);
        if (e.kind == image_entry_file) {
            EXPECT_FALSE(e.read_failed) << e.path;
            EXPECT_EQ(static_cast<file_pos>(e.bytes.size()), e.size) << e.path;
            EXPECT_TRUE(same_bytes(as_text(e.bytes), in_folder(folder, "mtype -i '" + mtools_image +
                                                                           "' '::" + e.path + "'")))
                << e.path;
        }
    }
    EXPECT_EQ(ours, mtools_paths(folder, mtools_image));
    for (const auto& [parent, listed] : in_folders) {
        std::istringstream lines(
            in_folder(folder, "mdir -b -i '" + mtools_image + "' '::" + parent + "'"));
        std::vector<std::string> theirs;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("::", 0) == 0) {
                theirs.push_back(line.substr(2));
            }
        }
        EXPECT_EQ(listed, theirs) << parent;
    }
}

struct volume_case {
    const char* name;
    const char* make; // the command that makes IMG
    const char* label;
};

class FatVolumes : public testing::TestWithParam<volume_case> {};

TEST_P(FatVolumes, ListAndReadAsMtoolsDoes) {
    if (!have_tools(fat_tools)) {
        GTEST_SKIP() << "no mtools or dosfstools";
    }
    const std::string folder = scratch_directory();
    in_folder(folder, GetParam().make);
    fill_volume(folder, folder + "/IMG");
    expect_as_mtools(folder, "IMG", folder + "/IMG", "IMG!/");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FatVolumes,
    testing::Values(
        volume_case{"floppy12", "mkfs.fat -n FLOPPY -C IMG 1440 >/dev/null", ""},
        volume_case{"superfloppy16", "mkfs.fat -F 16 -n SUPER -C IMG 32768 >/dev/null", ""},
        volume_case{"superfloppy32", "mkfs.fat -F 32 -s 1 -n BIG -C IMG 40000 >/dev/null", ""}),
    [](const testing::TestParamInfo<volume_case>& info) { return std::string(info.param.name); });

// A tool-made volume's bytes, and where its parts lie, to patch them.
struct volume_bytes {
    std::vector<unsigned char> bytes;
    long sector = 0;
    long cluster = 0;
    long fat = 0;      // the first FAT's offset
    long fat_size = 0; // in bytes
    long fats = 0;
    long root = 0; // FAT12/16's root folder
    long data = 0; // cluster 2
};

volume_bytes geometry(const std::string& path) {
    volume_bytes v;
    v.bytes = file_bytes(path);
    const auto at16 = [&](long at) { return v.bytes[at] | v.bytes[at + 1] << 8; };
    v.sector = at16(11);
    v.cluster = v.sector * v.bytes[13];
    v.fat = at16(14) * v.sector;
    v.fats = v.bytes[16];
    v.fat_size = at16(22) * v.sector;
    v.root = v.fat + v.fats * v.fat_size;
    v.data = v.root + at16(17) * 32;
    return v;
}

// Sets a FAT16 volume's entry for `cluster` in every FAT.
void set_fat16(const std::string& path, const volume_bytes& v, long cluster, unsigned value) {
    for (long i = 0; i < v.fats; ++i) {
        patch_file(path, v.fat + i * v.fat_size + 2 * cluster, le16(value));
    }
}

unsigned fat16_entry(const volume_bytes& v, long cluster) {
    return v.bytes[v.fat + 2 * cluster] | v.bytes[v.fat + 2 * cluster + 1] << 8;
}

// The directory entry of the 8.3 name `name` (11 bytes, padded) in the
// volume's root or data; -1 where there is none.
long entry_of(const volume_bytes& v, const std::string& name) {
    for (long at = v.root; at + 32 <= static_cast<long>(v.bytes.size()); at += 32) {
        if (std::equal(name.begin(), name.end(), v.bytes.begin() + at)) {
            return at;
        }
    }
    return -1;
}

long first_cluster(const volume_bytes& v, long entry) {
    return v.bytes[entry + 26] | v.bytes[entry + 27] << 8;
}

// A FAT16 superfloppy with GAME.EXE (3 clusters of 2048), SAVE.DAT (2),
// OTHER.DAT (2), a folder DIR with a folder SUB.
std::string make_fat16(const std::string& folder) {
    in_folder(folder, "mkfs.fat -F 16 -s 4 -C IMG 16384 >/dev/null");
    write_pattern(folder + "/g", 5000, 5);
    write_pattern(folder + "/s", 3000, 6);
    write_pattern(folder + "/o", 3000, 7);
    in_folder(folder, "mcopy -i IMG g ::/GAME.EXE && mcopy -i IMG s ::/SAVE.DAT && "
                      "mcopy -i IMG o ::/OTHER.DAT && mmd -i IMG ::/DIR ::/DIR/SUB");
    return folder + "/IMG";
}

// Walks the image to the file at `path`, and opens it.
struct opened_file {
    file_source source{};
    std::unique_ptr<image_walk> walk = std::make_unique<image_walk>();
    std::unique_ptr<image_file> file = std::make_unique<image_file>();
    byte_source* bytes = nullptr;
    image_entry entry{};
    bool found = false;
};

void open_in_image(opened_file* o, const std::string& image, const std::string& path) {
    open_file_source(&o->source, image);
    ASSERT_TRUE(start_image_walk(o->walk.get(), &o->source.source, o->source.size));
    while (next_image_entry(o->walk.get(), &o->entry)) {
        if (o->entry.kind == image_entry_file && o->entry.path == path) {
            o->bytes = open_image_file(o->walk.get(), o->entry, o->file.get());
            o->found = true;
            return;
        }
    }
    FAIL() << path << " not found";
}

TEST(FatVolume, AFragmentedFileReadsAsMtypeAndLiesWhereIstatSays) {
    if (!have_tools(fat_tools) || !have_tools({"fls", "istat"})) {
        GTEST_SKIP() << "no mtools, dosfstools or sleuthkit";
    }
    const std::string folder = scratch_directory();
    in_folder(folder, "mkfs.fat -C IMG 1440 >/dev/null");
    write_pattern(folder + "/small", 1024, 8);
    for (int i = 0; i < 20; ++i) {
        in_folder(folder, "mcopy -i IMG small ::/F" + std::to_string(i) + ".DAT");
    }
    for (int i = 0; i < 20; i += 2) {
        in_folder(folder, "mdel -i IMG ::/F" + std::to_string(i) + ".DAT");
    }
    write_pattern(folder + "/big", 15000, 9);
    in_folder(folder, "mcopy -i IMG big ::/BIG.BIN");
    // The sectors istat gives, in the file's order.
    std::istringstream listing(in_folder(folder, "fls -p IMG"));
    std::string inode;
    for (std::string line; std::getline(listing, line);) {
        if (line.find("BIG.BIN") != std::string::npos) {
            inode = line.substr(line.find(' ') + 1, line.find(':') - line.find(' ') - 1);
        }
    }
    ASSERT_FALSE(inode.empty());
    const std::string stat = in_folder(folder, "istat IMG " + inode);
    std::istringstream numbers(stat.substr(stat.find("Sectors:") + 8));
    std::vector<long> sectors;
    for (long s = 0; numbers >> s;) {
        sectors.push_back(s);
    }
    ASSERT_EQ(sectors.size(), 30U);

    opened_file o;
    open_in_image(&o, folder + "/IMG", "/BIG.BIN");
    ASSERT_TRUE(o.found);
    bool failed = false;
    EXPECT_TRUE(same_bytes(as_text(read_source(o.bytes, 15000, 777, &failed)),
                           in_folder(folder, "mtype -i IMG ::/BIG.BIN")));
    EXPECT_FALSE(failed);
    // Every 4 bytes across a boundary of sectors (clusters here) that are
    // not neighbours: two places, as istat says.
    int straddles = 0;
    for (size_t k = 1; k < sectors.size(); ++k) {
        if (sectors[k] == sectors[k - 1] + 1) {
            continue;
        }
        ++straddles;
        image_place places[4];
        int found = 0;
        const auto from = static_cast<file_pos>(k * 512 - 2);
        ASSERT_EQ(image_file_places(o.file.get(), from, 4, places, 4, &found), reason_none);
        ASSERT_EQ(found, 2);
        EXPECT_EQ(places[0].offset, sectors[k - 1] * 512 + 510);
        EXPECT_EQ(places[0].count, 2);
        EXPECT_EQ(places[1].offset, sectors[k] * 512);
        EXPECT_EQ(places[1].count, 2);
    }
    EXPECT_GT(straddles, 3);
    // Within neighbouring clusters: one place.
    image_place one[1];
    int found = 0;
    EXPECT_EQ(image_file_places(o.file.get(), 14990, 4, one, 1, &found), reason_none);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(one[0].offset, sectors[29] * 512 + 14990 - 29 * 512);
    // Past the file's end: none.
    EXPECT_EQ(image_file_places(o.file.get(), 14998, 4, one, 1, &found), damaged_chain_short);
    auto scratch = std::make_unique<fat_walk>();
    EXPECT_EQ(check_image_file(o.file.get(), scratch.get()), reason_none);
    close_file_source(&o.source);
}

TEST(FatVolume, NamesComeFromTheEntriesAsCp437AndInTheirCase) {
    if (!have_tools(fat_tools)) {
        GTEST_SKIP() << "no mtools or dosfstools";
    }
    const std::string folder = scratch_directory();
    const std::string image = make_fat16(folder);
    volume_bytes v = geometry(image);
    // GAME.EXE renamed to a CP437 name: 0x8E is Ä, 0x99 is Ö; SAVE.DAT's
    // base flagged lower case, OTHER.DAT's extension.
    const long game = entry_of(v, "GAME    EXE");
    patch_file(image, game, {0x8E, 'R', 'G', 'E', 'R', 0x99});
    patch_file(image, entry_of(v, "SAVE    DAT") + 12, {0x08});
    patch_file(image, entry_of(v, "OTHER   DAT") + 12, {0x10});
    std::vector<walked_entry> entries;
    ASSERT_TRUE(walk_image(image, &entries));
    EXPECT_EQ(names_of(entries, image_entry_file),
              (std::vector<std::string>{"IMG!/\xC3\x84RGER\xC3\x96.EXE", "IMG!/save.DAT",
                                        "IMG!/OTHER.dat"}));
    EXPECT_EQ(names_of(entries, image_entry_folder),
              (std::vector<std::string>{"IMG!/DIR", "IMG!/DIR/SUB"}));
}

// A long name's part: number (with its flags), the name's sum, 13 units.
std::vector<unsigned char> long_part(unsigned number, unsigned sum, const std::string& name) {
    std::vector<unsigned char> e(32, 0xFF);
    e[0] = static_cast<unsigned char>(number);
    e[11] = 0x0F;
    e[12] = 0;
    e[13] = static_cast<unsigned char>(sum);
    e[26] = 0;
    e[27] = 0;
    const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t i = 0; i < 13 && i <= name.size(); ++i) {
        const unsigned char c = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
        e[static_cast<size_t>(offsets[i])] = c;
        e[static_cast<size_t>(offsets[i]) + 1] = 0;
    }
    return e;
}

unsigned short_sum(const std::string& name) {
    unsigned sum = 0;
    for (const char c : name) {
        sum = (((sum & 1) << 7) + (sum >> 1) + static_cast<unsigned char>(c)) & 0xFF;
    }
    return sum;
}

TEST(FatVolume, LongNamesWhosePartsDoNotFitAreLeftForThe83Name) {
    if (!have_tools(fat_tools)) {
        GTEST_SKIP() << "no mtools or dosfstools";
    }
    // Empty files in the root, each with long name parts in front of it:
    // whole and right; a part numbered 0 after the last; parts out of
    // order; a sum that is another name's; a first part past 20. A name
    // whose parts are not all there, in order, for its entry, is dropped
    // (mtools is more lenient with the second and third: it keeps them).
    const std::string folder = scratch_directory();
    in_folder(folder, "mkfs.fat -C IMG 1440 >/dev/null");
    const std::string image = folder + "/IMG";
    const volume_bytes v = geometry(image);
    struct named {
        std::string short_name;
        std::vector<std::vector<unsigned char>> parts;
    };
    const std::vector<named> files = {
        {"RIGHT   TXT", {long_part(0x41, short_sum("RIGHT   TXT"), "Right one.txt")}},
        {"ZERO    TXT",
         {long_part(0x41, short_sum("ZERO    TXT"), "Zero.txt"),
          long_part(0x20, short_sum("ZERO    TXT"), "Zero.txt")}},
        {"ORDER   TXT",
         {long_part(0x01, short_sum("ORDER   TXT"), "Order.txt"),
          long_part(0x42, short_sum("ORDER   TXT"), "Order.txt")}},
        {"SUM     TXT", {long_part(0x41, short_sum("OTHER   TXT"), "Sum.txt")}},
        {"MANY    TXT", {long_part(0x55, short_sum("MANY    TXT"), "Many.txt")}},
    };
    long at = v.root;
    for (const named& f : files) {
        for (const auto& part : f.parts) {
            patch_file(image, at, part);
            at += 32;
        }
        std::vector<unsigned char> entry(32, 0);
        std::copy(f.short_name.begin(), f.short_name.end(), entry.begin());
        entry[11] = 0x20;
        patch_file(image, at, entry);
        at += 32;
    }
    std::vector<walked_entry> entries;
    ASSERT_TRUE(walk_image(image, &entries));
    EXPECT_EQ(names_of(entries, image_entry_file),
              (std::vector<std::string>{"IMG!/Right one.txt", "IMG!/ZERO.TXT", "IMG!/ORDER.TXT",
                                        "IMG!/SUM.TXT", "IMG!/MANY.TXT"}));
}

TEST(FatVolume, ACompressedVolumeFileIsNamedNotRead) {
    if (!have_tools(fat_tools)) {
        GTEST_SKIP() << "no mtools or dosfstools";
    }
    const std::string folder = scratch_directory();
    in_folder(folder, "mkfs.fat -C IMG 1440 >/dev/null");
    // What a compressed volume file starts with; and a file of that name
    // that does not.
    std::vector<unsigned char> cvf(8192, 0);
    const std::string mark = "\xEB\x3C\x90MSDSP6.0";
    std::copy(mark.begin(), mark.end(), cvf.begin());
    write_file(folder + "/cvf", cvf);
    write_pattern(folder + "/other", 600, 3);
    in_folder(folder, "mcopy -i IMG cvf ::/DRVSPACE.000 && mcopy -i IMG other ::/DBLSPACE.001");
    std::vector<walked_entry> entries;
    ASSERT_TRUE(walk_image(folder + "/IMG", &entries));
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].kind, image_entry_skipped);
    EXPECT_EQ(entries[0].reason, skipped_compressed_volume);
    EXPECT_EQ(entries[0].name, "IMG!/DRVSPACE.000");
    EXPECT_EQ(entries[1].kind, image_entry_file);
}

// A damaged volume, made from the tool-made FAT16 one, and what a walk
// and a read of GAME.EXE must say of it.
struct damage_case {
    const char* name;
    void (*damage)(const std::string& image, const volume_bytes& v);
    image_reason walk;  // the first entry that is not a file or folder, or reason_none
    image_reason read;  // reading GAME.EXE, or reason_none
    image_reason check; // checking GAME.EXE's chain, or reason_none
};

long game_cluster(const volume_bytes& v) {
    return first_cluster(v, entry_of(v, "GAME    EXE"));
}

const damage_case damage_cases[] = {
    {"sound", [](const std::string&, const volume_bytes&) {}, reason_none, reason_none,
     reason_none},
    {"zero_cluster_size",
     [](const std::string& image, const volume_bytes&) { patch_file(image, 13, {0}); },
     damaged_fat_zero_cluster, reason_none, reason_none},
    {"cluster_size_not_a_power_of_two",
     [](const std::string& image, const volume_bytes&) { patch_file(image, 13, {6}); },
     damaged_fat_zero_cluster, reason_none, reason_none},
    {"two_tebibytes_claimed",
     [](const std::string& image, const volume_bytes&) {
         patch_file(image, 19, le16(0));
         patch_file(image, 32, le32(0xFFFFFFFF));
     },
     damaged_fat_beyond_image, reason_none, reason_none},
    {"fat_too_short",
     [](const std::string& image, const volume_bytes&) { patch_file(image, 22, le16(1)); },
     damaged_fat_table_short, reason_none, reason_none},
    {"fats_past_the_volume",
     [](const std::string& image, const volume_bytes&) { patch_file(image, 22, le16(0xFFFF)); },
     damaged_fat_no_clusters, reason_none, reason_none},
    {"chain_loops",
     [](const std::string& image, const volume_bytes& v) {
         const long c = game_cluster(v);
         set_fat16(image, v, c + 1, static_cast<unsigned>(c));
     },
     reason_none, damaged_chain_loop, damaged_chain_loop},
    {"chain_loops_onto_itself",
     [](const std::string& image, const volume_bytes& v) {
         const long c = game_cluster(v);
         set_fat16(image, v, c, static_cast<unsigned>(c));
     },
     reason_none, damaged_chain_loop, damaged_chain_loop},
    {"chain_out_of_range",
     [](const std::string& image, const volume_bytes& v) {
         set_fat16(image, v, game_cluster(v), 0xFFF0);
     },
     reason_none, damaged_chain_out_of_range, damaged_chain_out_of_range},
    {"chain_meets_a_free_cluster",
     [](const std::string& image, const volume_bytes& v) {
         set_fat16(image, v, game_cluster(v) + 1, 0);
     },
     reason_none, damaged_chain_short, damaged_chain_short},
    {"chain_shorter_than_the_size",
     [](const std::string& image, const volume_bytes& v) {
         set_fat16(image, v, game_cluster(v) + 1, 0xFFFF);
     },
     reason_none, damaged_chain_short, damaged_chain_short},
    {"chain_longer_than_the_size",
     [](const std::string& image, const volume_bytes& v) {
         // GAME.EXE's last cluster leads on to SAVE.DAT's: shared, and long.
         set_fat16(image, v, game_cluster(v) + 2,
                   static_cast<unsigned>(first_cluster(v, entry_of(v, "SAVE    DAT"))));
     },
     reason_none, reason_none, damaged_chain_long},
    {"chain_shares_a_cluster",
     [](const std::string& image, const volume_bytes& v) {
         // GAME.EXE's first cluster leads to SAVE.DAT's second: the
         // same length, and SAVE.DAT's end.
         const long save = first_cluster(v, entry_of(v, "SAVE    DAT"));
         set_fat16(image, v, game_cluster(v) + 1, static_cast<unsigned>(save + 1));
     },
     reason_none, reason_none, damaged_chain_shared},
    {"chain_shares_a_folder_cluster",
     [](const std::string& image, const volume_bytes& v) {
         const long dir = first_cluster(v, entry_of(v, "DIR        "));
         set_fat16(image, v, game_cluster(v) + 1, static_cast<unsigned>(dir));
         set_fat16(image, v, dir, 0xFFFF);
     },
     reason_none, reason_none, damaged_chain_shared},
    {"folder_holds_its_parent",
     [](const std::string& image, const volume_bytes& v) {
         const long dir = first_cluster(v, entry_of(v, "DIR        "));
         const long sub = entry_of(v, "SUB        ");
         patch_file(image, sub + 26, le16(static_cast<unsigned>(dir)));
     },
     damaged_folder_loop, reason_none, reason_none},
    {"folder_holds_itself",
     [](const std::string& image, const volume_bytes& v) {
         const long sub = entry_of(v, "SUB        ");
         const long dir = first_cluster(v, entry_of(v, "DIR        "));
         // DIR's own entry for SUB points at SUB's folder: SUB's "."
         // entry made a folder named X pointing at SUB.
         const long sub_cluster = first_cluster(v, sub);
         const long dot = v.data + (sub_cluster - 2) * v.cluster;
         patch_file(image, dot, {'X'});
         (void)dir;
     },
     damaged_folder_loop, reason_none, reason_none},
    {"folder_chain_out_of_range",
     [](const std::string& image, const volume_bytes& v) {
         // DIR's cluster full of deleted entries after its own: the walk
         // goes on to its next cluster, which is not there.
         const long dir = first_cluster(v, entry_of(v, "DIR        "));
         for (long at = 3 * 32; at < v.cluster; at += 32) {
             patch_file(image, v.data + (dir - 2) * v.cluster + at, {0xE5});
         }
         set_fat16(image, v, dir, 0xFFF0);
     },
     damaged_chain_out_of_range, reason_none, reason_none},
    {"folder_out_of_range",
     [](const std::string& image, const volume_bytes& v) {
         patch_file(image, entry_of(v, "DIR        ") + 26, le16(0xFFF0));
     },
     damaged_chain_out_of_range, reason_none, reason_none},
};

class DamagedFat : public testing::TestWithParam<damage_case> {};

TEST_P(DamagedFat, EndsPromptlyWithItsReason) {
    if (!have_tools(fat_tools)) {
        GTEST_SKIP() << "no mtools or dosfstools";
    }
    const std::string folder = scratch_directory();
    const std::string image = make_fat16(folder);
    const volume_bytes v = geometry(image);
    ASSERT_EQ(fat16_entry(v, game_cluster(v)), static_cast<unsigned>(game_cluster(v) + 1));
    GetParam().damage(image, v);
    std::vector<walked_entry> entries;
    ASSERT_TRUE(walk_image(image, &entries, true, 1000));
    image_reason walk = reason_none;
    for (const walked_entry& e : entries) {
        if (e.kind != image_entry_file && e.kind != image_entry_folder) {
            walk = e.reason;
            break;
        }
    }
    EXPECT_EQ(walk, GetParam().walk) << image_reason_words(walk);
    if (GetParam().walk != reason_none && entries.size() == 1) {
        return; // the volume is not read
    }
    const auto game = std::find_if(entries.begin(), entries.end(),
                                   [](const walked_entry& e) { return e.path == "/GAME.EXE"; });
    ASSERT_NE(game, entries.end());
    EXPECT_EQ(game->read_failed, GetParam().read != reason_none);
    EXPECT_EQ(game->read_reason, GetParam().read) << image_reason_words(game->read_reason);
    if (GetParam().read == reason_none &&
        (GetParam().check == reason_none || GetParam().check == damaged_chain_long)) {
        EXPECT_TRUE(same_bytes(game->bytes, file_bytes(folder + "/g")));
    }
    opened_file o;
    open_in_image(&o, image, "/GAME.EXE");
    auto scratch = std::make_unique<fat_walk>();
    EXPECT_EQ(check_image_file(o.file.get(), scratch.get()), GetParam().check)
        << image_reason_words(check_image_file(o.file.get(), scratch.get()));
    close_file_source(&o.source);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFat, testing::ValuesIn(damage_cases),
                         [](const testing::TestParamInfo<damage_case>& info) {
                             return std::string(info.param.name);
                         });

// Sets a FAT12 volume's entry for `cluster` in every FAT.
void set_fat12(std::vector<unsigned char>& bytes, const volume_bytes& v, long cluster,
               unsigned value) {
    for (long i = 0; i < v.fats; ++i) {
        const long at = v.fat + i * v.fat_size + cluster * 3 / 2;
        if (cluster % 2 == 0) {
            bytes[at] = static_cast<unsigned char>(value);
            bytes[at + 1] = static_cast<unsigned char>((bytes[at + 1] & 0xF0) | (value >> 8));
        } else {
            bytes[at] = static_cast<unsigned char>((bytes[at] & 0x0F) | (value << 4));
            bytes[at + 1] = static_cast<unsigned char>(value >> 4);
        }
    }
}

// A folder entry named `name` that starts at `cluster`.
void put_folder_entry(std::vector<unsigned char>& bytes, long at, int number, long cluster) {
    std::string name = "D" + std::to_string(number);
    name.resize(11, ' ');
    std::copy(name.begin(), name.end(), bytes.begin() + at);
    bytes[at + 11] = 0x10;
    bytes[at + 26] = static_cast<unsigned char>(cluster);
    bytes[at + 27] = static_cast<unsigned char>(cluster >> 8);
}

TEST(FatVolume, FoldersThatShareTheirEntriesEndTheWalk) {
    if (!have_tools(fat_tools)) {
        GTEST_SKIP() << "no mtools or dosfstools";
    }
    // The root holds 16 folders that are all one folder of one cluster
    // (512 bytes): it holds 16 that are all the next, and so on, 20 deep:
    // 16 to the 20th entries, were each walked.
    const std::string folder = scratch_directory();
    in_folder(folder, "mkfs.fat -C IMG 1440 >/dev/null");
    const std::string image = folder + "/IMG";
    volume_bytes v = geometry(image);
    std::vector<unsigned char>& bytes = v.bytes;
    constexpr int levels = 20;
    for (int i = 0; i < 16; ++i) {
        put_folder_entry(bytes, v.root + 32 * i, i, 2);
    }
    for (int level = 0; level < levels; ++level) {
        const long cluster = 2 + level;
        set_fat12(bytes, v, cluster, 0xFFF);
        if (level + 1 < levels) {
            for (int i = 0; i < 16; ++i) {
                put_folder_entry(bytes, v.data + (cluster - 2) * v.cluster + 32 * i, i,
                                 cluster + 1);
            }
        }
    }
    write_file(image, bytes);
    std::vector<walked_entry> entries;
    ASSERT_TRUE(walk_image(image, &entries, false, 100000));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().kind, image_entry_damaged);
    EXPECT_EQ(entries.back().reason, damaged_folders_shared);
    // No more entries than the volume has room for.
    EXPECT_LT(entries.size(), 1474560U / 32);
}

TEST(FatVolume, AFat32RootOutOfRangeIsDamaged) {
    if (!have_tools(fat_tools)) {
        GTEST_SKIP() << "no mtools or dosfstools";
    }
    const std::string folder = scratch_directory();
    in_folder(folder, "mkfs.fat -F 32 -s 1 -C IMG 40000 >/dev/null");
    patch_file(folder + "/IMG", 44, le32(0x0FFFFFF0));
    std::vector<walked_entry> entries;
    ASSERT_TRUE(walk_image(folder + "/IMG", &entries));
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].kind, image_entry_damaged);
    EXPECT_EQ(entries[0].reason, damaged_fat_root);
    EXPECT_EQ(entries[0].name, "IMG");
}

TEST(FatVolume, AReadALittleBehindTheLastGoesOnFromWhereItWas) {
    if (!have_tools(fat_tools)) {
        GTEST_SKIP() << "no mtools or dosfstools";
    }
    // A file of 5,000 clusters, whose chain fills 20 of the cache's pieces
    // of the FAT: read forward in 64 KiB, and again with each read 34
    // bytes behind the last one's end (as the engine reads), the image is
    // read about as often both ways.
    const std::string folder = scratch_directory();
    in_folder(folder, "mkfs.fat -F 16 -s 4 -C IMG 16384 >/dev/null");
    write_pattern(folder + "/big", 5000 * 2048, 12);
    in_folder(folder, "mcopy -i IMG big ::/BIG.BIN");
    long reads[2] = {};
    for (int behind = 0; behind < 2; ++behind) {
        opened_file o;
        open_in_image(&o, folder + "/IMG", "/BIG.BIN");
        ASSERT_TRUE(o.found);
        const long before = o.source.reads;
        std::vector<unsigned char> piece(2 * 65536);
        // Each read ends 10 bytes past a boundary of 64 KiB, of clusters
        // too: the next starts in the cluster before.
        for (file_pos at = 0; at < o.entry.size;) {
            const auto count = static_cast<long>(((at + 34) / 65536 + 1) * 65536 + 10 - at);
            const long got = o.bytes->read(o.bytes, at, piece.data(), count);
            ASSERT_GT(got, 0);
            at += got - (behind == 1 && got == count ? 34 : 0);
        }
        reads[behind] = o.source.reads - before;
        close_file_source(&o.source);
    }
    EXPECT_LT(reads[1], reads[0] * 3 / 2) << reads[0] << " forward";
}

TEST(FatVolume, AFailedReadIsAFailedReadNeverAnEnd) {
    if (!have_tools(fat_tools)) {
        GTEST_SKIP() << "no mtools or dosfstools";
    }
    const std::string folder = scratch_directory();
    const std::string image = make_fat16(folder);
    opened_file o;
    open_in_image(&o, image, "/GAME.EXE");
    ASSERT_TRUE(o.found);
    // Reads of the disk from GAME.EXE's second cluster on fail.
    const volume_bytes v = geometry(image);
    o.source.fail_from = v.data + (game_cluster(v) - 1) * v.cluster;
    unsigned char bytes[5000];
    EXPECT_EQ(o.bytes->read(o.bytes, 0, bytes, 2048), 2048);
    EXPECT_EQ(o.bytes->read(o.bytes, 0, bytes, 5000), -1);
    EXPECT_EQ(image_file_reason(o.file.get()), damaged_read_failed);
    // The FAT too, fails where it cannot be read.
    o.source.fail_from = v.fat;
    auto file = std::make_unique<image_file>();
    byte_source* again = open_image_file(o.walk.get(), o.entry, file.get());
    EXPECT_EQ(again->read(again, 2048, bytes, 100), -1);
    EXPECT_EQ(image_file_reason(file.get()), damaged_read_failed);
    close_file_source(&o.source);
}

} // namespace
