// Real archives, disk images, databases, fonts, programs, keys and system files made by
// Debian tools: what the carving modules name each one from its first bytes and the size
// they follow it to; then those with a known end placed at known offsets of an image of
// random data, where the probe's deep scan through the carving bridge lists each at its
// offset with its extension and size, and each recovers byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <iostream>
#include <map>
#include <random>

#include "Reproducible.h"
#include "engine/carving/CarvingFollow.h"
#include "engine/deepscan/tests/builders.h"
#include "engine/deepscan/tests/deepscan_support.h"

namespace tovrel {

// Declared by hand in tovrel itself: inside the unnamed namespace below it would be a different
// function with no definition. The parameter types have to match those of the definition, or the
// link fails.
int header_check_tar(const unsigned char* buffer, unsigned int buffer_size, unsigned int safe_only,
                     const file_recovery_state* current, file_recovery_state* candidate);

namespace {

// One row of the expectations behind the suite: the name test checks every row, and the rows with
// `sized` set are the candidates for the disk image.
struct RealFile {
  std::string file;
  // What the modules name it; null: none does. Mail is named by the text detection; an
  // OpenPGP key or a message to a 2048-bit key has fewer than two packets in the 256
  // bytes a header check is given, so none names them.
  const char* ext;
  // False is a claim too: the follow must then return 0, except for text. A row with true needs an
  // `ext`, because setup copies it into a std::string, which cannot be made from null.
  bool sized;       // the module follows it to its exact end
};

class BytesSource : public CarvingSource {
 public:
  explicit BytesSource(const test::Bytes& bytes) : m_bytes(bytes) {}
  bool Read(uint64_t at, uint8_t* out, size_t n) override {
    // Past the end the bytes read as zeros and the read still succeeds, so a follow cannot learn
    // the end from a failed read. Of 512 bytes read at 2800 from a 3000-byte file, 200 are real
    // and 312 are zeros.
    for (size_t i = 0; i < n; ++i) out[i] = at + i < m_bytes.size() ? m_bytes[at + i] : 0;
    return true;
  }
  uint64_t OnDevice() const override { return m_bytes.size(); }

 private:
  // A reference, not a copy: the bytes have to outlive the source.
  const test::Bytes& m_bytes;
};

constexpr uint64_t kCluster = 4096;

// The files are made once for the whole suite; the tests read them and add only recovered copies.
// The shared state is static because SetUpTestSuite is, and because each test runs on a fixture
// object of its own.
class CarveArchives : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new test::TempDir();
    auto at = [](const std::string& name) { return dir->file(name); };
    ASSERT_EQ(::mkdir(at("in").c_str(), 0755), 0);
    // The fixed seed gives the same sequence on every run. The two inputs, the gaps between
    // planted files and the image draw from it in that order, so one more draw shifts all that
    // come after it.
    std::mt19937_64 random(27);
    auto randomBytes = [&](size_t n) {
      test::Bytes b(n);
      for (auto& x : b) x = uint8_t(random());
      return b;
    };
    test::WriteAt(at("in/one.bin"), 0, randomBytes(3000));
    test::WriteAt(at("in/two.bin"), 0, randomBytes(5000));
    test::WriteAt(at("a.c"), 0, test::Text("int main(void) { return 0; }\n"));
    test::WriteAt(at("A.java"), 0, test::Text("public class A { public static void main(String[] a) {} }\n"));
    test::WriteAt(at("a.py"), 0, test::Text("print('hello')\n"));
    ASSERT_EQ(::mkdir(at("pkg").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("pkg/DEBIAN").c_str(), 0755), 0);
    test::WriteAt(at("pkg/DEBIAN/control"), 0,
                  test::Text("Package: tovrel-test\nVersion: 1.0\nArchitecture: all\nMaintainer: T <t@example.org>\n"
                             "Description: test package\n"));
    test::WriteAt(at("a.mbox"), 0,
                  test::Text("From someone@example.org Mon Dec 14 10:00:00 2026\nFrom: someone@example.org\n"
                             "To: other@example.org\nSubject: hello\n\nA few words of a letter.\n"));
    test::WriteAt(at("a.eml"), 0,
                  test::Text("Return-Path: <someone@example.org>\nMessage-ID: <1@example.org>\n"
                             "From: someone@example.org\nTo: other@example.org\nSubject: hello\n\nA letter.\n"));

    // The archives and packages keep their members' times (a .pyc its source's).
    ASSERT_TRUE(fixtures::SetFixtureTimes({at("in/one.bin"), at("in/two.bin"), at("in"), at("pkg/DEBIAN/control"),
                                           at("pkg/DEBIAN"), at("pkg"), at("a.py")}));
    const std::string qemu = test::RequireTool("/usr/bin/qemu-img");
    const std::string gpg = test::RequireTool("/usr/bin/gpg");
    const std::string openssl = test::RequireTool("/usr/bin/openssl");
    // gpg warns about a home directory that others can enter, hence 0700.
    ASSERT_EQ(::mkdir(at("gnupg").c_str(), 0700), 0);
    const std::vector<std::string> g = {gpg, "--homedir", at("gnupg"), "--batch", "--quiet", "--yes",
                                        "--pinentry-mode", "loopback", "--passphrase", ""};
    auto gpgArgs = [&g](std::vector<std::string> more) {
      std::vector<std::string> argv = g;
      argv.insert(argv.end(), more.begin(), more.end());
      return argv;
    };
    // Order matters, because later rows read what earlier ones made: the key pair comes before its
    // export and the encrypted message, the certificate before the PKCS 12 and DER files, a.ttf
    // before its WOFF2 copy. Rows that need redirection, a wildcard or cd go through /bin/sh with
    // unquoted paths, so the temporary directory's path must hold no spaces. Some tools name their
    // output themselves: b becomes b.db, w.ttf becomes w.woff2, and dar's a becomes a.1.dar.
    const std::vector<std::vector<std::string>> makers = {
        {test::RequireTool("/usr/bin/gcab"), "-c", "-n", at("a.cab"), at("in/one.bin"), at("in/two.bin")},
        {qemu, "create", "-q", "-f", "vdi", "-o", "static=on", at("a.vdi"), "1M"},
        {qemu, "create", "-q", "-f", "vdi", at("b.vdi"), "1M"},
        {qemu, "create", "-q", "-f", "qcow2", at("a.qcow2"), "1M"},
        {qemu, "create", "-q", "-f", "vmdk", at("a.vmdk"), "1M"},
        {"/bin/sh", "-c", test::RequireTool("/usr/bin/par2") + " create -q -q -t1 -s1000 -r10 -n1 " + at("a.par2") + " " +
                              at("in/one.bin") + " && mv " + at("a.vol") + "*.par2 " + at("v.par2")},
        {qemu, "create", "-q", "-f", "qcow", at("a.qcow"), "1M"},
        {qemu, "create", "-q", "-f", "parallels", at("a.hds"), "1M"},
        {"/usr/bin/python3", "-c", "import dbm.ndbm, sys\nd = dbm.ndbm.open(sys.argv[1], 'c')\nd[b'key'] = b'value'\nd.close()",
         at("b")},
        {test::RequireTool("/usr/bin/keytool"), "-genkeypair", "-keystore", at("a.jks"), "-storetype", "JKS",
         "-storepass", "secret1", "-keypass", "secret1", "-alias", "a", "-dname", "CN=tovrel", "-keyalg", "RSA",
         "-keysize", "1024"},
        {"/bin/sh", "-c", "bzip2 -c " + at("in/two.bin") + " > " + at("a.bz2")},
        {"/bin/sh", "-c", "xz -c " + at("in/two.bin") + " > " + at("a.xz")},
        {"/bin/tar", "cf", at("a.tar"), "-C", at("in"), "one.bin"},
        {"/usr/bin/ar", "rcD", at("a.a"), at("in/one.bin")},
        {test::RequireTool("/usr/bin/dpkg-deb"), "--root-owner-group", "-Zxz", "--build", at("pkg"), at("a.deb")},
        {test::RequireTool("/usr/bin/sqlite3"), at("a.db"),
         "create table t(id integer primary key, name text); insert into t(name) values ('one'), ('two');"},
        {"/bin/cp", "/usr/share/fonts/truetype/noto/NotoSansLycian-Regular.ttf", at("a.ttf")},
        {"/bin/cp", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", at("b.ttf")},
        {"/bin/cp", "/usr/share/fonts/opentype/urw-base35/C059-Roman.otf", at("a.otf")},
        {"/bin/sh", "-c", "cp " + at("a.ttf") + " " + at("w.ttf") + " && woff2_compress " + at("w.ttf") + " >/dev/null"},
        {"/bin/cp", "/usr/share/qt6/doc/global/template/style/icomoon.woff", at("a.woff")},
        {test::RequireTool("/usr/bin/gcc"), "-o", at("a.elf"), at("a.c")},
        {test::RequireTool("/usr/bin/javac"), "-d", at("."), at("A.java")},
        {"/usr/bin/python3", "-c", "import py_compile, sys; py_compile.compile(sys.argv[1], cfile=sys.argv[2])",
         at("a.py"), at("a.pyc")},
        gpgArgs({"--quick-gen-key", "Tovrel Test <t@example.org>", "rsa2048", "sign,encr", "never"}),
        gpgArgs({"--output", at("pub.gpg"), "--export", "t@example.org"}),
        gpgArgs({"--output", at("msg.gpg"), "--trust-model", "always", "--compress-algo", "none", "-r",
                 "t@example.org", "--encrypt", at("in/one.bin")}),
        gpgArgs({"--output", at("sym.gpg"), "--compress-algo", "none", "--passphrase", "x", "--symmetric",
                 at("in/one.bin")}),
        {openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", at("k.pem"), "-out", at("c.pem"),
         "-subj", "/CN=tovrel", "-days", "2"},
        {openssl, "pkcs12", "-export", "-in", at("c.pem"), "-inkey", at("k.pem"), "-out", at("a.pfx"), "-passout",
         "pass:x"},
        {openssl, "x509", "-in", at("c.pem"), "-outform", "der", "-out", at("a.der")},
        {"/bin/cp", "/usr/share/zoneinfo/Europe/Paris", at("a.tz")},
        {"/bin/sh", "-c", "cd " + at("in") + " && " + test::RequireTool("/usr/bin/arj") + " a -y ../a.arj one.bin >/dev/null"},
        {"/usr/bin/python3", "-c", "import ezdxf, sys\nezdxf.options.write_fixed_meta_data_for_testing = True\nd = ezdxf.new()\nm = d.modelspace()\n"
                                   "for i in range(20): m.add_line((0, i), (10, 5 + i))\nd.saveas(sys.argv[1])",
         at("a.dxf")},
        {test::RequireTool("/usr/bin/mktorrent"), "-a", "http://tracker.example.org/announce", "-d", "-o", at("a.torrent"),
         at("in/one.bin")},
        {test::RequireTool("/usr/bin/lzop"), "-o", at("a.lzo"), at("in/one.bin")},
        {test::RequireTool("/usr/bin/dar"), "-Q", "-c", at("a"), "-R", at("in")},
        {"/bin/sh", "-c", "zstd -q -c " + at("in/two.bin") + " > " + at("a.zst")},
        {"/bin/sh", "-c", "cd " + at("in") + " && echo one.bin | cpio -o --quiet --reproducible -H newc > " + at("a.cpio")},
        {test::RequireTool("/usr/bin/mksquashfs"), at("in"), at("a.sqfs"), "-quiet", "-noappend"},
    };
    // Stops at the first tool that fails, since later rows and the table below count on its file.
    for (const auto& argv : makers) ASSERT_EQ(test::RunArgv(argv), 0) << argv[0] << " " << argv.back();

    // `ext` is the module's name for the format, not the file's suffix: a.qcow2 is "cow" and a.db
    // is "sql". One format can give both kinds of row: the static VDI is followed to its end, the
    // other is not. a.tar has no row because the name test checks it apart. Row order is also the
    // order on the image.
    files = {
        {"a.cab", "cab", true},     {"a.vdi", "vdi", true},   {"b.vdi", "vdi", false},
        {"v.par2", "par2", true},   {"a.qcow", "cow", false}, {"a.hds", nullptr, false},
        {"b.db", "db", false},      {"a.jks", "jks", false},
        {"a.qcow2", "cow", false},  {"a.vmdk", "vmd", false}, {"a.par2", "par2", true},
        {"a.bz2", "bz2", false},    {"a.xz", "xz", false},    {"a.a", "a", false},
        {"a.deb", "deb", false},    {"a.db", "sql", true},    {"a.ttf", "ttf", true},
        {"b.ttf", "ttf", false},     {"a.woff", "woff", true}, {"a.otf", nullptr, false},
        {"w.woff2", nullptr, false}, {"a.elf", "elf", false}, {"A.class", "class", false},
        {"a.pyc", nullptr, false},  {"pub.gpg", nullptr, false}, {"msg.gpg", nullptr, false},
        {"sym.gpg", "gpg", false}, {"a.pfx", "pfx", true},  {"a.der", nullptr, false},
        {"a.tz", "tz", false},      {"a.zst", nullptr, false}, {"a.cpio", nullptr, false},
        {"a.sqfs", nullptr, false}, {"a.arj", "arj", false}, {"a.dxf", "dxf", true},
        {"a.torrent", "torrent", false}, {"a.lzo", "lzo", false},
        // dar 2.7 writes "TT" where the module wants "S" or "N" at byte 15.
        {"a.1.dar", nullptr, false}, {"a.mbox", "txt", false}, {"a.eml", "txt", false},
    };

    // The files with a known end, one after the other from 1 MiB, each followed by the
    // zeros that fill its last cluster, then one to three clusters of random data.
    uint64_t cursor = 1 << 20;
    // (The deep scan lists no file below 512 bytes: the PAR2 index file stays out.)
    for (const RealFile& f : files) {
      const uint64_t size = test::ReadFile(at(f.file)).size();
      if (!f.sized || size < 512) continue;
      planted.push_back({f.file, f.ext, cursor});
      // Rounds the end up to a cluster, then leaves the gap. For 5000 bytes at 1048576 the end
      // rounds up to 1056768, and a draw with remainder 0 puts the next file at 1060864. Even a
      // file that fills its last cluster is thus followed by random data, and every planted file
      // starts on a cluster boundary.
      cursor = (cursor + size + kCluster - 1) / kCluster * kCluster + kCluster * (1 + random() % 3);
    }
    image = at("disk.img");
    // The random fill goes down first and the files over it; the other way round it would wipe
    // them. The extra 1 MiB puts random data after the last file too.
    test::WriteAt(image, 0, randomBytes(cursor + (1 << 20)));
    for (const Planted& p : planted) {
      const test::Bytes bytes = test::ReadFile(at(p.file));
      test::WriteAt(image, p.offset, bytes);
      const uint64_t end = p.offset + bytes.size();
      // A 5000-byte file at 1048576 ends at 1053576 and gets 3192 zeros; an end already on a
      // boundary gets none.
      test::WriteAt(image, end, test::Bytes((end + kCluster - 1) / kCluster * kCluster - end, 0));
    }
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  struct Planted {
    std::string file;
    std::string ext;
    uint64_t offset;
  };
  static test::TempDir* dir;
  static std::string image;
  static std::vector<RealFile> files;
  static std::vector<Planted> planted;
};

test::TempDir* CarveArchives::dir = nullptr;
std::string CarveArchives::image;
std::vector<RealFile> CarveArchives::files;
std::vector<CarveArchives::Planted> CarveArchives::planted;

// Takes each file by itself, without an image, through the two steps of the bridge: a match on its
// first bytes, then a follow with the candidate that the match filled in.
TEST_F(CarveArchives, ModulesNameEachRealFileAndFollowItToItsEnd) {
  ASSERT_NE(carving_load(), nullptr);
  for (const RealFile& f : files) {
    SCOPED_TRACE(f.file);
    const test::Bytes bytes = test::ReadFile(dir->file(f.file));
    ASSERT_FALSE(bytes.empty());
    // The match is given kCarvingHeaderReadable bytes whatever the file's length, so a shorter
    // file is padded with zeros up to that.
    test::Bytes block(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), kCarvingHeaderReadable));
    block.resize(kCarvingHeaderReadable, 0);
    // Fresh and zeroed for each file, so nothing of one match reaches the next.
    file_recovery_state current{}, candidate{};
    candidate.block_size = 4096;
    const bool matched = carving_match(block.data(), &current, &candidate);
    if (f.ext == nullptr) {
      EXPECT_FALSE(matched) << candidate.ext_name;
      continue;
    }
    // Fails this row but goes on to the next, where an ASSERT would end the whole test.
    if (!matched) {
      ADD_FAILURE() << "no module names it";
      continue;
    }
    EXPECT_STREQ(candidate.ext_name, f.ext);
    BytesSource source(bytes);
    const uint64_t followed = carving_follow(candidate, source);
    // A follow that returns 0 has found no end. For text rows the result is not checked at all.
    if (f.sized) {
      EXPECT_EQ(followed, bytes.size());
    } else if (std::strcmp(f.ext, "txt") != 0) {
      EXPECT_EQ(followed, 0u);
    }
  }
  // tar's signature lies past the offsets the bridge tries: its check, called directly.
  const test::Bytes tar = test::ReadFile(dir->file("a.tar"));
  file_recovery_state current{}, candidate{};
  ASSERT_GE(tar.size(), kCarvingHeaderReadable);
  // Only the first 512 bytes are passed: one tar header block, in which the signature stands at
  // byte 257.
  EXPECT_NE(header_check_tar(tar.data(), 512, 0, &current, &candidate), 0);
  EXPECT_STREQ(candidate.ext_name, "tar");
}

// Goes the whole way: scan the image, look up each planted offset, recover from the JSON record
// the scan gave, and compare the contents. Only planted offsets are looked up, so a find elsewhere
// in the random data does not fail the test.
TEST_F(CarveArchives, DeepScanListsEachWhereItLiesAndRecoversIt) {
  const auto found = test::ProbeScanDeep(image, {"--types", "FILE_TYPE_COMMON"});
  std::map<uint64_t, const test::DeepFound*> byOffset;
  // The map points into `found`, which must stay alive and unchanged while it is used. Of two
  // finds at one offset the later one stays.
  for (const auto& f : found) byOffset[f.offset] = &f;
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.file);
    const test::Bytes bytes = test::ReadFile(dir->file(p.file));
    auto it = byOffset.find(p.offset);
    // Fatal, because the lines below dereference the iterator.
    ASSERT_NE(it, byOffset.end()) << "nothing listed at " << p.offset;
    EXPECT_EQ(it->second->ext, p.ext);
    EXPECT_EQ(it->second->size, bytes.size());
    const std::string out = dir->file("out-" + p.file);
    std::string text;
    ASSERT_EQ(test::ProbeRecover(image, it->second->json, out, &text), 0) << text;
    EXPECT_EQ(test::Md5Hex(test::ReadFile(out)), test::Md5Hex(bytes));
    std::cout << p.file << " at " << p.offset << ": ." << it->second->ext << " " << it->second->size << " bytes, md5 "
              << test::Md5Hex(test::ReadFile(out)) << "\n";
  }
}

// With every category the deep scan's own classes come first: each file is still listed
// where it lies with its size, under the extension its class gives.
TEST_F(CarveArchives, EveryCategoryListsEachWithItsSize) {
  const auto found = test::ProbeScanDeep(image, {"--categories", "IMAGE,DOCUMENT,PACKAGE,AUDIO,VIDEO,OTHER"});
  std::map<uint64_t, const test::DeepFound*> byOffset;
  for (const auto& f : found) byOffset[f.offset] = &f;
  // The planted file on which class and module disagree: a.db is "db" to the class and "sql" to
  // the module. Each other file must come out under its module's extension, so a new one that
  // differs needs an entry here.
  const std::map<std::string, std::string> classExt = {{"a.db", "db"}};
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.file);
    auto it = byOffset.find(p.offset);
    ASSERT_NE(it, byOffset.end()) << "nothing listed at " << p.offset;
    EXPECT_EQ(it->second->ext, classExt.count(p.file) ? classExt.at(p.file) : p.ext);
    EXPECT_EQ(it->second->size, test::ReadFile(dir->file(p.file)).size());
  }
}

}  // namespace
}  // namespace tovrel
