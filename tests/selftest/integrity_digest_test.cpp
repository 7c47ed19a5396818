// Reference digests, where they are, and the integrity comparison, on files
// in a temporary directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "selftest/integrity_check.h"
#include "selftest/integrity_digest.h"
#include "selftest/result_codes.h"
#include "temp_dir.h"

namespace {

// GB/T 32905 example 1: SM3("abc"); and SM3 of no bytes.
constexpr const char *kSm3Abc = "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0";
constexpr const char *kSm3Empty = "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b";

TEST(IntegrityDigest, Sm3OfFiles) {
    testsupport::TempDir dir;
    EXPECT_EQ(sm3HexOfFile(dir.write("abc", "abc").c_str()), kSm3Abc);
    EXPECT_EQ(sm3HexOfFile(dir.write("empty", "").c_str()), kSm3Empty);
    // Longer than one read: 200,000 bytes of 'a' differ from their prefix.
    const std::string big(200000, 'a');
    const auto whole = sm3HexOfFile(dir.write("big", big).c_str());
    const auto prefix = sm3HexOfFile(dir.write("prefix", big.substr(0, 65536)).c_str());
    ASSERT_TRUE(whole && prefix);
    EXPECT_NE(*whole, *prefix);
    EXPECT_FALSE(sm3HexOfFile(dir.file("missing").c_str()));
    EXPECT_FALSE(sm3HexOfFile(nullptr));
}

TEST(IntegrityDigest, ReferenceText) {
    const std::string digest = kSm3Abc;
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {digest, true},
        {digest + "\n", true},
        {digest + "\n\n", false},
        {digest + " ", false},
        {digest.substr(1), false},
        {"", false},
        {"66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0", false},
        {"g" + digest.substr(1), false},
        {digest + "00", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseIntegrityReference(c.text);
        EXPECT_EQ(parsed.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(*parsed, digest);
        }
    }
}

TEST(IntegrityDigest, WrittenReferenceReadsBack) {
    testsupport::TempDir dir;
    const std::string path = dir.file("program.sm3");
    // Readable by everyone whatever the umask.
    const mode_t previous = umask(077);
    const bool written = writeIntegrityReference(path.c_str(), kSm3Abc);
    umask(previous);
    ASSERT_TRUE(written);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(testsupport::TempDir::read(path), std::string(kSm3Abc) + "\n");
    EXPECT_EQ(readIntegrityReference(path.c_str()), kSm3Abc);
    // Refuses to write something that is no digest.
    EXPECT_FALSE(writeIntegrityReference(path.c_str(), "abc"));
    EXPECT_FALSE(writeIntegrityReference(dir.file("no/such/dir.sm3").c_str(), kSm3Abc));
    EXPECT_EQ(readIntegrityReference(path.c_str()), kSm3Abc);
}

TEST(IntegrityCheck, ExecutableAgainstItsReference) {
    testsupport::TempDir dir;
    const std::string program = dir.write("program", "abc");
    const std::string reference = dir.write("program.sm3", std::string(kSm3Abc) + "\n");
    EXPECT_EQ(checkExecutableIntegrity(program.c_str(), reference.c_str()), 0);

    // Changed program, missing or malformed reference, missing program.
    const std::string changed = dir.write("changed", "abd");
    EXPECT_EQ(checkExecutableIntegrity(changed.c_str(), reference.c_str()), kIntegrityCheckFailed);
    EXPECT_EQ(checkExecutableIntegrity(program.c_str(), dir.file("none.sm3").c_str()), kIntegrityCheckFailed);
    const std::string upper =
        dir.write("upper.sm3", "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
    EXPECT_EQ(checkExecutableIntegrity(program.c_str(), upper.c_str()), kIntegrityCheckFailed);
    EXPECT_EQ(checkExecutableIntegrity(dir.file("none").c_str(), reference.c_str()), kIntegrityCheckFailed);
}

// Runs `read` on its own thread. One still blocked after a few seconds (in
// the open of a FIFO at `path`) is released by opening the FIFO for writing,
// and reported as blocked.
template <class Read>
bool blocksOn(const std::string &path, Read read) {
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
        done.get();
        return false;
    }
    const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
        close(writer);
    }
    done.get();
    return true;
}

// What sits at a reference's or a program's path and is refused at once,
// with the words that say why.
TEST(IntegrityDigest, RefusesWhatIsNotABoundedRegularFileWithoutBlocking) {
    testsupport::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.file("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string valid = dir.write("valid.sm3", std::string(kSm3Abc) + "\n");
    const std::string link = dir.file("link.sm3");
    ASSERT_EQ(symlink(valid.c_str(), link.c_str()), 0);
    const std::string oversized = dir.write("oversized.sm3", std::string(kSm3Abc) + "\n\n");
    const std::string malformed = dir.write("malformed.sm3", std::string(kSm3Abc).substr(1));

    const struct {
        std::string path;
        std::string problem;
    } references[] = {
        {fifo, "is not a regular file"},
        {folder, "is not a regular file"},
        {"/dev/zero", "is not a regular file"},
        {link, "is a symbolic link"},
        {dir.file("missing.sm3"), "does not exist"},
        {dir.file("valid.sm3/below"), "does not exist"},
        {oversized, "has 66 bytes, more than the 65 allowed"},
        {malformed, "does not hold 64 lower-case hexadecimal digits"},
    };
    for (const auto &c : references) {
        SCOPED_TRACE(c.path);
        std::string problem;
        bool read = true;
        EXPECT_FALSE(blocksOn(c.path, [&] { read = readIntegrityReference(c.path.c_str(), &problem).has_value(); }));
        EXPECT_FALSE(read);
        EXPECT_EQ(problem, c.problem);
    }

    // A program is read through links (/proc/self/exe is one), but only
    // when it is a regular file.
    for (const std::string &program : {fifo, folder, std::string("/dev/zero")}) {
        SCOPED_TRACE(program);
        std::string problem;
        bool read = true;
        EXPECT_FALSE(blocksOn(program, [&] { read = sm3HexOfFile(program.c_str(), &problem).has_value(); }));
        EXPECT_FALSE(read);
        EXPECT_EQ(problem, "is not a regular file");
    }
    EXPECT_EQ(sm3HexOfFile(dir.write("abc", "abc").c_str()), kSm3Abc);
    EXPECT_EQ(sm3HexOfFile("/proc/self/exe"), sm3HexOfFile(std::filesystem::canonical("/proc/self/exe").c_str()));
}

// An installed program (in the bin/ or sbin/ folder of any prefix) has its
// reference in the package's library folder under the same prefix; any
// other beside itself.
TEST(IntegrityReferencePath, FollowsWhereTheProgramIs) {
    const std::string bin = INSTALL_BINDIR;
    const std::string sbin = INSTALL_SBINDIR;
    const std::string references = INSTALLED_REFERENCE_DIR;
    const struct {
        std::string program;
        std::string reference;
        std::string tool;
    } cases[] = {
        {"/usr/" + bin + "/qiv-corvane", "/usr/" + references + "/qiv-corvane.sm3",
         "/usr/" + std::string(INSTALLED_REFERENCE_TOOL)},
        {"/stage/usr/" + sbin + "/ydr-init", "/stage/usr/" + references + "/ydr-init.sm3",
         "/stage/usr/" + std::string(INSTALLED_REFERENCE_TOOL)},
        {"/" + bin + "/p", "/" + references + "/p.sm3", "/" + std::string(INSTALLED_REFERENCE_TOOL)},
        {bin + "/p", references + "/p.sm3", INSTALLED_REFERENCE_TOOL},
        {"/build/src/service/qiv-corvane", "/build/src/service/qiv-corvane.sm3", "qiv-integrity-reference"},
        {"/usr/x" + bin + "/p", "/usr/x" + bin + "/p.sm3", "qiv-integrity-reference"},
        {"/usr/" + bin + "/sub/p", "/usr/" + bin + "/sub/p.sm3", "qiv-integrity-reference"},
        {"p", "p.sm3", "qiv-integrity-reference"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(integrityReferencePath(c.program), c.reference);
        EXPECT_EQ(integrityReferenceToolFor(c.program), c.tool);
    }
}

// The line that explains a failed check names the program, the reference
// and what to run; the usual cause only where the digests differ.
TEST(IntegrityCheck, ExplainsWhatFailed) {
    testsupport::TempDir dir;
    const std::string program = dir.write("program", "abd");
    const std::string reference = dir.write("program.sm3", std::string(kSm3Abc) + "\n");
    const IntegrityFinding differs = compareWithReference(program.c_str(), reference.c_str(), program);
    EXPECT_EQ(differs.result, kIntegrityCheckFailed);
    EXPECT_EQ(explainIntegrityFailure(differs),
              program + " differs from its reference " + reference +
                  "; a program changed after install (stripped, for example) is the usual cause: "
                  "see qiv-integrity-reference --check " +
                  program);

    const std::string missing = dir.file("none.sm3");
    const IntegrityFinding noReference = compareWithReference(program.c_str(), missing.c_str(), program);
    EXPECT_EQ(noReference.result, kIntegrityCheckFailed);
    EXPECT_EQ(explainIntegrityFailure(noReference), program + " has no usable reference: " + missing +
                                                        " does not exist; see qiv-integrity-reference --check " +
                                                        program);

    const std::string installed = "/opt/corvane/" + std::string(INSTALL_BINDIR) + "/qiv-corvane";
    IntegrityFinding finding;
    finding.result = kIntegrityCheckFailed;
    finding.program = installed;
    finding.problem = "is not a regular file";
    EXPECT_EQ(explainIntegrityFailure(finding), installed + " is not a regular file; see /opt/corvane/" +
                                                    INSTALLED_REFERENCE_TOOL + " --check " + installed);

    const IntegrityFinding intact = compareWithReference(dir.write("same", "abc").c_str(), reference.c_str(), "same");
    EXPECT_EQ(intact.result, 0);
    EXPECT_EQ(intact.problem, "");
}

}  // namespace
