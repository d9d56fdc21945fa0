// Finding out whether a folder lies on an optical disc from a mount table.
#include "app/desktop/mount_check.h"

#include <gtest/gtest.h>

namespace quorvane::test {
namespace {

// The root of an ordinary system, as /proc/self/mountinfo writes it.
const std::string kRoot = "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n";

// Two table formats are read. In a mountinfo line the type and the source follow the " - "
// separator, the mount point is the fifth field, and \040 is turned into a blank. In a mounts line
// the source, mount point and type are the first three fields. A line fitting neither format is
// dropped, so four lines give three entries.
TEST(AppDialogMounts, MountInfoAndMountsLinesGiveSourceMountPointAndType) {
  const std::string table = kRoot +
                            "35 21 11:0 / /media/My\\040Disc ro,nosuid shared:9 master:2 - udf /dev/sr0 ro\n"
                            "not a mount line\n"
                            "/dev/sr1 /mnt/cd iso9660 ro,relatime 0 0\n";
  const std::vector<TMountEntry> entries = ParseMountTable(table);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Source, "/dev/sda1");
  EXPECT_EQ(entries[0].MountPoint, "/");
  EXPECT_EQ(entries[0].Type, "ext4");
  EXPECT_EQ(entries[1].Source, "/dev/sr0");
  EXPECT_EQ(entries[1].MountPoint, "/media/My Disc");
  EXPECT_EQ(entries[1].Type, "udf");
  EXPECT_EQ(entries[2].Source, "/dev/sr1");
  EXPECT_EQ(entries[2].MountPoint, "/mnt/cd");
  EXPECT_EQ(entries[2].Type, "iso9660");
}

// From the cases: the entry whose mount point is the longest path above the folder decides, and it
// must match on whole path components, so cdrom2 is not under cdrom. When two entries share a
// mount point, the later line wins. A source named like an optical device counts whatever the
// type. The folder's . and .. parts are resolved first. An empty folder or an empty table gives
// false.
TEST(AppDialogMounts, TheLongestMountPointAboveTheFolderDecides) {
  struct Case {
    const char* what;
    std::string table;
    std::string folder;
    bool optical;
  };
  const Case cases[] = {
      {"iso9660", kRoot + "30 21 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n", "/media/cdrom/films/", true},
      {"the mount point itself", kRoot + "30 21 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n", "/media/cdrom", true},
      {"udf", kRoot + "30 21 11:0 / /mnt/dvd ro - udf /dev/loop3 ro\n", "/mnt/dvd/VIDEO_TS", true},
      {"an optical device with another type", kRoot + "30 21 11:0 / /mnt/x ro - fuseblk /dev/sr2 ro\n", "/mnt/x/a",
       true},
      {"a sibling whose name starts alike", kRoot + "30 21 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n",
       "/media/cdrom2/a", false},
      {"an ordinary mount inside the disc's",
       kRoot + "30 21 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n31 30 0:40 / /media/cdrom/w rw - tmpfs tmpfs rw\n",
       "/media/cdrom/w/out", false},
      {"a later mount over the disc", kRoot + "30 21 11:0 / /mnt/a ro - iso9660 /dev/sr0 ro\n"
                                              "31 21 8:2 / /mnt/a rw - ext4 /dev/sda2 rw\n",
       "/mnt/a/b", false},
      {"an escaped blank", kRoot + "30 21 11:0 / /media/My\\040Disc ro - iso9660 /dev/sr0 ro\n", "/media/My Disc/x",
       true},
      {"dots in the folder", kRoot + "30 21 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n",
       "/media/other/../cdrom/./x", true},
      {"the mounts format", "/dev/sda1 / ext4 rw 0 0\n/dev/sr0 /media/cdrom iso9660 ro 0 0\n", "/media/cdrom/a", true},
      {"an ordinary disk", kRoot, "/home/user/videos", false},
      {"an empty table", "", "/media/cdrom/a", false},
      {"no folder", kRoot + "30 21 11:0 / / ro - iso9660 /dev/sr0 ro\n", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsOnOpticalDisc(c.folder, c.table), c.optical);
  }
}

// Reads the live table of the machine running the test and expects it to parse into at least one
// entry, with one of them mounted at /.
TEST(AppDialogMounts, ThisSystemsTableIsReadable) {
  const std::vector<TMountEntry> entries = ParseMountTable(ReadMountTable());
  ASSERT_FALSE(entries.empty());
  bool root = false;
  for (const TMountEntry& entry : entries) root = root || entry.MountPoint == "/";
  EXPECT_TRUE(root);
}

}  // namespace
}  // namespace quorvane::test
