// The program on files inside disk images, end to end: a survey names the
// files of floppies, partitioned disks, VHDs and CDs as IMAGE!/PATH (and
// IMAGE!N/PATH); a check, a patch, an undo and a backup of a file inside
// an image change only its four bytes, where they lie in the image, as
// mtools and fsck.fat see it, and an undo gives the image back byte for
// byte; a CD's file and a damaged chain are refused.
#include "patch/identifier.h"
#include "support/fixtures.h"
#include "support/game_file.h"
#include "support/messages.h"
#include "support/run_program.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using fixture::pair;
using fixture::patched;

// The output of a shell command run in `folder`; empty where it failed.
std::string in_folder(const std::string& folder, const std::string& command,
                      int* status = nullptr) {
    const std::string out = folder + "/tool.out";
    const int ran = std::system(
        ("cd '" + folder + "' && (LC_ALL=C.UTF-8 " + command + ") >'" + out + "' 2>/dev/null")
            .c_str());
    if (status != nullptr) {
        *status = ran;
    }
    std::ifstream in(out, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool have_tools() {
    for (const char* tool : {"mkfs.fat", "mcopy", "mtype", "mmd", "mdel", "sfdisk", "qemu-img",
                             "fsck.fat", "xorriso"}) {
        if (on_path(tool).empty()) {
            return false;
        }
    }
    return std::getenv("KALSTERN_DOS_EXE") == nullptr;
}

std::string as_text(const std::vector<unsigned char>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The folder of images: a floppy with a game and another file; a disk
// with a FAT32 primary partition, a Linux one and a FAT16 logical one; the floppy as a dynamic and
// a fixed VHD; a CD.
std::string make_images() {
    const std::string folder = scratch_directory();
    write_file(folder + "/GAME.EXE", expected_bytes(fixture::long_file, pair));
    write_file(folder + "/OTHER.EXE", expected_bytes(5000, {{300, vendor}}));
    in_folder(folder, "mkfs.fat -n FLOPPY -C FLOPPY.IMG 1440 && mmd -i FLOPPY.IMG ::GAMES && "
                      "mcopy -i FLOPPY.IMG GAME.EXE ::GAMES/GAME.EXE && "
                      "mcopy -i FLOPPY.IMG OTHER.EXE ::OTHER.EXE");
    in_folder(folder,
              "truncate -s 56M HDD.IMG && printf 'label: dos\\nstart=2048, size=73728, "
              "type=c\\nstart=75776, size=4096, type=83\\nstart=79872, type=5\\n"
              "start=81920, type=6\\n' | sfdisk -q HDD.IMG && "
              "mkfs.fat -F 32 -s 1 --offset 2048 HDD.IMG 36864 && "
              "mkfs.fat -F 16 -s 2 --offset 81920 HDD.IMG 12288 && "
              "mcopy -i HDD.IMG@@1M OTHER.EXE ::OTHER.EXE && "
              "mmd -i HDD.IMG@@1M ::KEEN && mcopy -i HDD.IMG@@1M GAME.EXE ::KEEN/KEEN.EXE && "
              "mmd -i HDD.IMG@@40M ::DOOM && mcopy -i HDD.IMG@@40M GAME.EXE ::DOOM/DOOM.EXE");
    in_folder(folder, "qemu-img convert -f raw -O vpc FLOPPY.IMG DYNAMIC.VHD && "
                      "qemu-img convert -f raw -O vpc -o subformat=fixed FLOPPY.IMG FIXED.VHD");
    in_folder(folder, "mkdir -p cd/GAMES && cp GAME.EXE cd/GAMES/GAME.EXE && "
                      "xorriso -as mkisofs -R -J -o CD.ISO cd");
    fs::remove_all(folder + "/cd");
    fs::remove(folder + "/GAME.EXE");
    fs::remove(folder + "/OTHER.EXE");
    fs::remove(folder + "/tool.out");
    return folder;
}

TEST(InImage, ASurveyNamesEachFileInsideEachImage) {
    if (!have_tools()) {
        GTEST_SKIP() << "needs mtools, dosfstools, fdisk, qemu-utils and xorriso";
    }
    const std::string folder = make_images();
    const run_result r = run_kalstern({"--survey", folder});
    const std::string at = folder + "/";
    EXPECT_EQ(
        text::counts_on_one_line(r.out),
        native(text::banner + "\npatchable +80 " + at + "CD.ISO!/GAMES/GAME.EXE" +
               "\npatchable +80 " + at + "DYNAMIC.VHD!/GAMES/GAME.EXE" + "\nno-device +300 " + at +
               "DYNAMIC.VHD!/OTHER.EXE" + "\npatchable +80 " + at + "FIXED.VHD!/GAMES/GAME.EXE" +
               "\nno-device +300 " + at + "FIXED.VHD!/OTHER.EXE" + "\npatchable +80 " + at +
               "FLOPPY.IMG!/GAMES/GAME.EXE" + "\nno-device +300 " + at + "FLOPPY.IMG!/OTHER.EXE" +
               "\nno-device +300 " + at + "HDD.IMG!1/OTHER.EXE" + "\npatchable +80 " + at +
               "HDD.IMG!1/KEEN/KEEN.EXE" + "\npatchable +80 " + at + "HDD.IMG!5/DOOM/DOOM.EXE" +
               "\nSurveyed 10 files in 1 folder (69152 bytes): 6 patchable, 0 ambiguous, "
               "0 patched, 0 near-end, 4 no-device, 0 packed, 0 unreadable, 0 "
               "archived-unread, 1 skipped." +
               "\nFiles in disk images (IMAGE!/PATH, IMAGE!N/PATH): give the image and what"
               "\nfollows its ! as two words, in double quotes where they hold spaces:"
               "\nKALSTERN --check --in IMAGE PATH, then the same without --check."));
    EXPECT_EQ(r.err, native("\n" + at + "HDD.IMG!2: a partition of another type, not read."));
    EXPECT_EQ(r.status, 0);
    const run_result json = run_kalstern({"--survey", "--json", folder + "/HDD.IMG"});
    EXPECT_NE(json.out.find("{\"type\":\"verdict\",\"verdict\":\"patchable\",\"position\":80,"
                            "\"path\":\"" +
                            at + "HDD.IMG!5/DOOM/DOOM.EXE\",\"container\":\"image\",\"image\":\"" +
                            at + "HDD.IMG\",\"volume\":5,\"inside\":\"/DOOM/DOOM.EXE\"}"),
              std::string::npos)
        << json.out;
}

TEST(InImage, EveryNumberOfThreadsSaysTheSameOfAnImage) {
    // A large image's files are read on the threads in runs, each of one
    // volume: an image of 700 files, and a disk whose volumes have a part
    // not read between them, say the same in the same order, text and
    // JSON, whatever the threads.
    if (!have_tools()) {
        GTEST_SKIP() << "needs mtools, dosfstools, fdisk, qemu-utils and xorriso";
    }
    const std::string folder = make_images();
    fs::remove(folder + "/CD.ISO");
    fs::create_directories(folder + "/many");
    for (int i = 0; i < 700; ++i) {
        const std::string name =
            folder + "/many/D" + std::to_string(i / 100) + "/F" + std::to_string(i) + ".EXE";
        fs::create_directories(fs::path(name).parent_path());
        write_file(name, i % 9 == 0   ? expected_bytes(3000 + i, pair)
                         : i % 5 == 0 ? expected_bytes(2000 + i, {{300, vendor}})
                                      : expected_bytes(1000 + i, {}));
    }
    in_folder(folder, "mkfs.fat -F 32 -C MANY.IMG 40960 && mcopy -s -i MANY.IMG many/* ::/");
    // Two FAT volumes one after the other, with nothing between them.
    in_folder(folder, "truncate -s 12M TWO.IMG && printf 'label: dos\\nstart=2048, size=10240, "
                      "type=6\\nstart=12288, type=6\\n' | sfdisk -q TWO.IMG && "
                      "mkfs.fat -F 16 -s 2 --offset 2048 TWO.IMG 5120 && "
                      "mkfs.fat -F 16 -s 2 --offset 12288 TWO.IMG 6144 && "
                      "mcopy -s -i TWO.IMG@@1M many/D0 ::/ && mcopy -s -i TWO.IMG@@6M many/D1 ::/");
    fs::remove_all(folder + "/many");
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{"--survey"}, {"--survey", "--json", "--all"}}) {
        std::vector<std::string> one{"--jobs", "1"};
        one.insert(one.end(), form.begin(), form.end());
        one.push_back(folder);
        const run_result alone = run_kalstern(one);
        ASSERT_NE(alone.out.find("MANY.IMG!/D6/F693.EXE"), std::string::npos) << alone.out;
        ASSERT_NE(alone.out.find("TWO.IMG!1/D0/F99.EXE"), std::string::npos) << alone.out;
        ASSERT_NE(alone.out.find("TWO.IMG!2/D1/F198.EXE"), std::string::npos) << alone.out;
        for (const char* jobs : {"2", "3", "8"}) {
            SCOPED_TRACE(form.size() == 1 ? std::string("text, --jobs ") + jobs
                                          : std::string("JSON, --jobs ") + jobs);
            std::vector<std::string> many{"--jobs", jobs};
            many.insert(many.end(), form.begin(), form.end());
            many.push_back(folder);
            const run_result r = run_kalstern(many);
            EXPECT_TRUE(r.out == alone.out) << r.out.substr(0, 2000);
            EXPECT_EQ(r.err, alone.err);
            EXPECT_EQ(r.status, alone.status);
        }
    }
}

TEST(InImage, APatchChangesOnlyTheFourBytesWhereTheyLieAndAnUndoGivesTheImageBack) {
    // Each way to name the file, each kind of image that can be written,
    // with and without a backup: the file reads patched as mtools reads it,
    // the volume is sound, and the undo gives back the image as it was.
    if (!have_tools()) {
        GTEST_SKIP() << "needs mtools, dosfstools, fdisk, qemu-utils and xorriso";
    }
    struct patch_case {
        const char* image;
        std::vector<std::string> words; // after the options; IMAGE for the image's path
        const char* mtools; // the image as mtools reads the file, IMAGE for the image's path
        const char* inside;
        bool backup;
    };
    const patch_case cases[] = {
        {"FLOPPY.IMG", {"--in", "IMAGE", "games/game.exe"}, "IMAGE", "::GAMES/GAME.EXE", false},
        {"FLOPPY.IMG", {"--in", "IMAGE", "\\GAMES\\GAME.EXE"}, "IMAGE", "::GAMES/GAME.EXE", true},
        {"HDD.IMG", {"IMAGE!5/DOOM/DOOM.EXE"}, "IMAGE@@40M", "::DOOM/DOOM.EXE", true},
        {"HDD.IMG", {"--in", "IMAGE", "1/keen/KEEN.EXE"}, "IMAGE@@1M", "::KEEN/KEEN.EXE", false},
        {"DYNAMIC.VHD", {"--in", "IMAGE", "GAMES/GAME.EXE"}, nullptr, nullptr, false},
        {"FIXED.VHD", {"IMAGE!/GAMES/GAME.EXE"}, nullptr, nullptr, true},
    };
    for (const patch_case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.words.back());
        const std::string folder = make_images();
        const std::string image = folder + "/" + c.image;
        const std::vector<unsigned char> before = file_bytes(image);
        std::vector<std::string> words =
            c.backup ? std::vector<std::string>{"--backup"} : std::vector<std::string>{"--check"};
        for (const std::string& w : c.words) {
            std::string word = w;
            const std::size_t at = word.find("IMAGE");
            if (at != std::string::npos) {
                word.replace(at, 5, image);
            }
            words.push_back(word);
        }
        if (!c.backup) {
            // A check first: it would patch, and changes nothing.
            const run_result check = run_kalstern(words);
            EXPECT_EQ(check.status, 0) << check.out << check.err;
            EXPECT_TRUE(file_bytes(image) == before);
            words.erase(words.begin());
        }
        const run_result r = run_kalstern(words);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Replacement deviceID (0x00002000) successfully written."),
                  std::string::npos)
            << r.out;
        const std::vector<unsigned char> after = file_bytes(image);
        ASSERT_EQ(after.size(), before.size());
        int changed = 0;
        for (std::size_t i = 0; i < after.size(); ++i) {
            changed += after[i] != before[i] ? 1 : 0;
        }
        EXPECT_EQ(changed, 2) << "01 00 00 00 becomes 00 20 00 00: two bytes differ";
        if (c.mtools != nullptr) {
            std::string target = c.mtools;
            target.replace(0, 5, image);
            EXPECT_TRUE(in_folder(folder, "mtype -i '" + target + "' " + c.inside) ==
                        as_text(expected_bytes(fixture::long_file, patched)))
                << "mtools reads the file patched";
            // fsck.fat takes a volume from its start: the partition's
            // bytes from where mtools was told it begins.
            const std::size_t at = target.find("@@");
            const std::string skip =
                at == std::string::npos ? "0" : target.substr(at + 2, target.size() - at - 3);
            int status = 0;
            in_folder(folder,
                      "dd if='" + image + "' of=VOLUME.IMG bs=1M skip=" + skip +
                          " status=none && fsck.fat -n VOLUME.IMG",
                      &status);
            EXPECT_EQ(status, 0) << "fsck.fat finds the volume sound";
        } else {
            // qemu-img has no check of VHDs: it reads the VHD back to a
            // raw disk, which mtools and fsck.fat judge.
            in_folder(folder, "qemu-img convert -O raw '" + image + "' RAW.IMG");
            EXPECT_TRUE(in_folder(folder, "mtype -i RAW.IMG ::GAMES/GAME.EXE") ==
                        as_text(expected_bytes(fixture::long_file, patched)))
                << "mtools reads the file patched";
            int status = 0;
            in_folder(folder, "fsck.fat -n RAW.IMG", &status);
            EXPECT_EQ(status, 0) << "fsck.fat finds the volume sound";
        }
        if (c.backup) {
            std::string backup = image.substr(0, image.rfind('.')) + ".BAK";
            EXPECT_TRUE(file_bytes(backup) == before) << "the backup is the whole image";
            EXPECT_NE(r.out.find("The image as it was is in "), std::string::npos) << r.out;
            fs::remove(backup);
        }
        std::vector<std::string> undo = words;
        undo.erase(undo.begin(), undo.begin() + (c.backup ? 1 : 0));
        undo.insert(undo.begin(), "--undo");
        const run_result undone = run_kalstern(undo);
        EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
        EXPECT_TRUE(file_bytes(image) == before) << "the undo gives the image back";
    }
}

TEST(InImage, APairAcrossTwoClustersApartIsWrittenInBoth) {
    // The game's clusters lie between those of files since deleted, and
    // its device identifier straddles the end of one of them.
    if (!have_tools()) {
        GTEST_SKIP() << "needs mtools, dosfstools, fdisk, qemu-utils and xorriso";
    }
    const std::string folder = scratch_directory();
    in_folder(folder, "mkfs.fat -C FLOPPY.IMG 1440");
    write_file(folder + "/SMALL", std::vector<unsigned char>(512, 7));
    for (int i = 0; i < 12; ++i) {
        in_folder(folder, "mcopy -i FLOPPY.IMG SMALL ::F" + std::to_string(i) + ".DAT");
    }
    for (int i = 0; i < 12; i += 2) {
        in_folder(folder, "mdel -i FLOPPY.IMG ::F" + std::to_string(i) + ".DAT");
    }
    const std::vector<placed> across{{2 * 512 - 1, device}, {2 * 512 + 19, vendor}};
    write_file(folder + "/GAME.EXE", expected_bytes(fixture::long_file, across));
    in_folder(folder, "mcopy -i FLOPPY.IMG GAME.EXE ::GAME.EXE");
    const std::string image = folder + "/FLOPPY.IMG";
    const std::vector<unsigned char> before = file_bytes(image);
    const run_result r = run_kalstern({"--in", image, "GAME.EXE"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<placed> written = across;
    written[0].value = replacement;
    EXPECT_TRUE(in_folder(folder, "mtype -i FLOPPY.IMG ::GAME.EXE") ==
                as_text(expected_bytes(fixture::long_file, written)))
        << "mtools reads the file patched";
    int status = 0;
    in_folder(folder, "fsck.fat -n FLOPPY.IMG", &status);
    EXPECT_EQ(status, 0);
    // The two bytes that change lie in two places far apart.
    const std::vector<unsigned char> after = file_bytes(image);
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i] != before[i]) {
            changed.push_back(i);
        }
    }
    ASSERT_EQ(changed.size(), 2U);
    EXPECT_GT(changed[1] - changed[0], 512U) << "in clusters apart";
    EXPECT_EQ(run_kalstern({"--undo", "--in", image, "GAME.EXE"}).status, 0);
    EXPECT_TRUE(file_bytes(image) == before);
}

TEST(InImage, ACdsFileAndADamagedChainAreRefused) {
    if (!have_tools()) {
        GTEST_SKIP() << "needs mtools, dosfstools, fdisk, qemu-utils and xorriso";
    }
    const std::string folder = make_images();
    const std::string cd = folder + "/CD.ISO";
    const std::vector<unsigned char> cd_before = file_bytes(cd);
    const run_result refused = run_kalstern({"--in", cd, "GAMES/GAME.EXE"});
    EXPECT_EQ(refused.err, native("\nFATAL ERROR!  " + cd +
                                  "!/GAMES/GAME.EXE: a CD image cannot be patched:\ninstall the "
                                  "game, then patch the installed EXE!\n"));
    EXPECT_EQ(refused.status, 1);
    const run_result checked = run_kalstern({"--check", "--in", cd, "GAMES/GAME.EXE"});
    EXPECT_EQ(checked.status, 2);
    EXPECT_NE(checked.out.find("Check only: a CD image cannot be patched:"), std::string::npos)
        << checked.out;
    EXPECT_TRUE(file_bytes(cd) == cd_before);
    // The game's first cluster made to point at itself: a loop.
    const std::string floppy = folder + "/FLOPPY.IMG";
    std::vector<unsigned char> bytes = file_bytes(floppy);
    const std::string listed = in_folder(folder, "mdir -i FLOPPY.IMG -/ ::");
    ASSERT_NE(listed.find("GAME"), std::string::npos);
    // FAT12 after the boot sector: entry 2 is the first folder's (GAMES),
    // the next taken the game's. Make every cluster of the table from 3
    // on point at 3.
    for (std::size_t entry = 3; entry < 40; ++entry) {
        const std::size_t at = 512 + entry * 3 / 2;
        if (entry % 2 == 0) {
            bytes[at] = 3;
            bytes[at + 1] = static_cast<unsigned char>((bytes[at + 1] & 0xF0) | 0x0);
        } else {
            bytes[at] = static_cast<unsigned char>((bytes[at] & 0x0F) | 0x30);
            bytes[at + 1] = 0;
        }
    }
    write_file(floppy, bytes);
    const run_result looped = run_kalstern({"--in", floppy, "GAMES/GAME.EXE"});
    EXPECT_EQ(looped.status, 1) << looped.out;
    EXPECT_NE(looped.err.find(": nothing was written!"), std::string::npos) << looped.err;
    EXPECT_TRUE(file_bytes(floppy) == bytes);
    const run_result looked = run_kalstern({"--check", "--in", floppy, "GAMES/GAME.EXE"});
    EXPECT_EQ(looked.status, 2) << looked.out << looked.err;
    EXPECT_EQ(looked.out, native(text::banner + "\nCheck only: a cluster chain that loops: "
                                                "nothing would be written."));
    // A survey names each file whose chain loops, and ends.
    const run_result surveyed = run_kalstern({"--survey", floppy});
    EXPECT_EQ(surveyed.status, 1) << surveyed.out << surveyed.err;
    EXPECT_EQ(surveyed.err, native("\nFATAL ERROR!  " + floppy +
                                   "!/GAMES/GAME.EXE: a cluster chain that loops!\nFATAL ERROR!  " +
                                   floppy + "!/OTHER.EXE: a cluster chain that loops!"));
    EXPECT_TRUE(file_bytes(floppy) == bytes);
    const run_result missing = run_kalstern({"--in", floppy, "NONE.EXE"});
    EXPECT_EQ(missing.err,
              native("\nFATAL ERROR!  " + floppy + "!/NONE.EXE: no such file in the image!\n"));
    EXPECT_EQ(missing.status, 1);
}

} // namespace
