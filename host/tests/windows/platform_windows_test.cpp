// The Windows platform layer, run as a Windows program (under Wine on the
// build machine): files with Windows semantics, children started by
// CreateProcessW with their flags, streams and kills, and the command-line
// quoting against the system's own splitting. The child in these tests is
// windows_probe.exe from beside this program, copied under the names that
// matter.
#include <windows.h>

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../command_line_cases.h"
#include "core/digest.h"
#include "core/files.h"
#include "core/leftovers.h"
#include "core/process.h"
#include "platform/platform.h"

namespace murmelo {
namespace {

namespace fs = std::filesystem;

fs::path ownFolder() { return utf8Path(*platform::executablePath()).parent_path(); }

// A private folder whose name has a space and a letter beyond ASCII, as a
// user's local application data folder may; removed at the end of the test.
class TempFolder {
public:
    TempFolder() {
        path_ = platform::temporaryFolder() /
                utf8Path("murmelo test J\xc3\xb6rg " + std::to_string(platform::randomNumber()));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The probe copied into the folder under the given name.
fs::path probeAs(const fs::path& folder, const std::string& name) {
    auto target = folder / name;
    fs::copy_file(ownFolder() / "windows_probe.exe", target, fs::copy_options::overwrite_existing);
    return target;
}

struct Ran {
    Status status;
    std::string output;
    std::string error;
};

Ran run(Command child) {
    auto output = std::make_shared<std::string>();
    auto error = std::make_shared<std::string>();
    child.output = ChildStream::to([output](std::string_view bytes) { output->append(bytes); });
    child.error = ChildStream::to([error](std::string_view bytes) { error->append(bytes); });
    auto status = child.run();
    return {status, *output, *error};
}

TEST(WindowsProcess, ArgumentsReachTheChildExactlyAsGiven) {
    TempFolder folder;
    // The program itself lies under a folder with spaces, as the install root does.
    auto probe = probeAs(folder.path(), "probe.exe");
    std::vector<std::string> arguments{"args"};
    std::string expected;
    for (const auto& element : testing::commandLineCases) {
        arguments.emplace_back(element.text);
        expected += std::string(element.text) + '\0';
    }
    auto ran = run(command(Context::never(), probe.string(), arguments));
    ASSERT_TRUE(ran.status) << ran.status.error().text;
    EXPECT_EQ(ran.output, expected);
}

TEST(WindowsProcess, EachCaseAloneSurvivesTheSplitting) {
    TempFolder folder;
    auto probe = probeAs(folder.path(), "probe.exe");
    for (const auto& element : testing::commandLineCases) {
        auto ran = run(command(Context::never(), probe.string(), {"args", std::string(element.text)}));
        ASSERT_TRUE(ran.status) << ran.status.error().text;
        EXPECT_EQ(ran.output, std::string(element.text) + '\0') << "element [" << element.text << "]";
    }
}

TEST(WindowsProcess, HeavyProgramsRunBelowNormalPriorityAndNoChildHasAConsole) {
    TempFolder folder;
    struct Case {
        const char* name;
        const char* priority;
    };
    const Case cases[] = {
        {"ffmpeg.exe", "4000"},      {"whisper-cli.exe", "4000"}, {"whisper-cli-avx2.exe", "4000"},
        {"FFMPEG.EXE", "20"},        {"reg.exe", "20"},           {"python.exe", "20"},
        {"whisper-cli.exe.exe", "20"},
    };
    for (const auto& probeCase : cases) {
        auto probe = probeAs(folder.path(), probeCase.name);
        auto ran = run(command(Context::never(), probe.string(), {"self"}));
        ASSERT_TRUE(ran.status) << probeCase.name << ": " << ran.status.error().text;
        EXPECT_EQ(ran.output, std::string("priority=") + probeCase.priority + " console=0 hidden=1\n")
            << probeCase.name;
    }
}

TEST(WindowsProcess, ExitStatusAndStreamsOfAFailingChild) {
    TempFolder folder;
    auto probe = probeAs(folder.path(), "reg.exe");
    auto ran = run(command(Context::never(), probe.string(), {"exit", "3"}));
    ASSERT_FALSE(ran.status);
    EXPECT_EQ(ran.status.error().text, "exit status 3");
    EXPECT_EQ(ran.output, "out\n");
    EXPECT_EQ(ran.error, "err\n");
}

TEST(WindowsProcess, MissingProgramIsAStartFailureInTheSystemsWords) {
    TempFolder folder;
    auto missing = (folder.path() / "ffmpeg.exe").string();
    auto ran = run(command(Context::never(), missing, {}));
    ASSERT_FALSE(ran.status);
    EXPECT_EQ(ran.status.error().text.rfind("fork/exec " + missing + ": ", 0), 0u) << ran.status.error().text;
    EXPECT_EQ(ran.status.error().text, "fork/exec " + missing + ": " + platform::errorText(ENOENT));
}

TEST(WindowsProcess, DeadlineKillsTheChildAndWhatItStarted) {
    TempFolder folder;
    auto probe = probeAs(folder.path(), "whisper-cli.exe");
    auto begun = std::chrono::steady_clock::now();
    auto ran = run(command(Context::withDeadline(std::chrono::milliseconds(1500)), probe.string(), {"spawn-hang"}));
    auto took = std::chrono::steady_clock::now() - begun;
    ASSERT_FALSE(ran.status);
    EXPECT_EQ(ran.status.error().text, "killed");
    EXPECT_LT(took, std::chrono::seconds(30));
    // The grandchild held no stream of ours, but it was in the child's job.
    ASSERT_FALSE(ran.output.empty());
    std::string pid = ran.output.substr(0, ran.output.find('\n'));
    auto alive = run(command(Context::never(), probeAs(folder.path(), "reg.exe").string(), {"alive", pid}));
    ASSERT_FALSE(alive.status);
    EXPECT_EQ(alive.status.error().text, "exit status 1") << "process " << pid << " still runs";
}

TEST(WindowsProcess, CancellationFromAnotherThreadKillsTheChild) {
    TempFolder folder;
    auto probe = probeAs(folder.path(), "ffmpeg.exe");
    auto context = Context::never();
    std::thread canceller([context] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        context.cancel();
    });
    auto ran = run(command(context, probe.string(), {"hang"}));
    canceller.join();
    ASSERT_FALSE(ran.status);
    EXPECT_EQ(ran.status.error().text, "killed");
    EXPECT_EQ(ran.error, "started\n");
}

TEST(WindowsProcess, TheDeadlineBoundsAStreamHeldByWhatTheChildStarted) {
    TempFolder folder;
    auto probe = probeAs(folder.path(), "whisper-cli.exe");
    auto begun = std::chrono::steady_clock::now();
    auto ran = run(command(Context::withDeadline(std::chrono::milliseconds(1500)), probe.string(), {"spawn-exit"}));
    auto took = std::chrono::steady_clock::now() - begun;
    ASSERT_FALSE(ran.status) << "the child's output was never complete";
    EXPECT_LT(took, std::chrono::seconds(15));
    ASSERT_FALSE(ran.output.empty());
    std::string pid = ran.output.substr(0, ran.output.find('\n'));
    auto alive = run(command(Context::never(), probeAs(folder.path(), "reg.exe").string(), {"alive", pid}));
    EXPECT_FALSE(alive.status) << "process " << pid << " still runs";
}

TEST(WindowsFiles, NamesBeyondAsciiSurviveTheRoundTrip) {
    TempFolder folder;
    auto path = folder.path() / utf8Path("caf\xc3\xa9 \xe2\x82\xac.json");
    std::string bytes = "{\"a\":1}\r\n";
    ASSERT_TRUE(writePrivateFile(path, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    // The text form of the path is UTF-8 and leads back to the same file.
    auto read = readWholeFile(utf8Path(path.string()));
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, bytes);
    EXPECT_EQ(fs::path(folder.path()).filename().u8string().find(u8"J\u00f6rg"), 13u);
}

TEST(WindowsFiles, ErrorsCarryTheirNumbersAndTheSystemsWords) {
    TempFolder folder;
    auto path = folder.path() / "file";
    auto made = platform::createExclusive(path, 0600);
    ASSERT_TRUE(made);
    auto again = platform::createExclusive(path, 0600);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), EEXIST);
    auto missing = platform::fileInfo(folder.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ENOENT);
    // The system's own words, in a sentence of their own (Windows says "The
    // system cannot find the file specified.", Wine "File not found.").
    auto words = platform::errorText(ENOENT);
    EXPECT_TRUE(words.ends_with(".") && words.front() >= 'A' && words.front() <= 'Z') << words;
    EXPECT_NE(words, platform::errorText(EEXIST));
    auto deep = platform::makeFolder(folder.path() / "a" / "b");
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), ENOENT);
    EXPECT_EQ(fileError("open", path, EEXIST).text, "open " + path.string() + ": " + platform::errorText(EEXIST));
}

// The access rules of a path, as the probe reads them from the system.
std::string accessRules(const fs::path& path) {
    TempFolder folder;
    auto ran = run(command(Context::never(), probeAs(folder.path(), "reg.exe").string(), {"acl", path.string()}));
    EXPECT_TRUE(ran.status) << ran.status.error().text;
    return ran.output;
}

// Who the rules of an SDDL text let in: the trustee of each "allow" rule.
std::vector<std::string> allowed(const std::string& rules) {
    std::vector<std::string> trustees;
    for (size_t at = rules.find("(A;"); at != std::string::npos; at = rules.find("(A;", at + 1)) {
        size_t close = rules.find(')', at);
        size_t last = rules.rfind(';', close);
        trustees.push_back(rules.substr(last + 1, close - last - 1));
    }
    return trustees;
}

// Nobody but the user (and the system, which Wine always lists) may enter.
void expectOwnerOnly(const fs::path& path) {
    auto rules = accessRules(path);
    auto trustees = allowed(rules);
    ASSERT_FALSE(trustees.empty()) << rules;
    bool user = false;
    for (const auto& trustee : trustees) {
        EXPECT_TRUE(trustee == "SY" || trustee.starts_with("S-1-5-21-")) << path.string() << ": " << rules;
        user = user || trustee.starts_with("S-1-5-21-");
    }
    EXPECT_TRUE(user) << rules;
    EXPECT_NE(rules.find(";FA;;;S-1-5-21-"), std::string::npos) << rules;
}

TEST(WindowsFiles, PrivateMeansTheOwnerAlone) {
    TempFolder folder;
    auto privateFolder = folder.path() / "private";
    ASSERT_TRUE(platform::makeFolder(privateFolder));
    auto privateFile = privateFolder / "file";
    ASSERT_TRUE(platform::createExclusive(privateFile, 0600));
    expectOwnerOnly(privateFolder);
    expectOwnerOnly(privateFile);
    // (setMode on an open file is not checked here: Wine keeps the rules it
    // derived from the file's Unix mode.)
}

TEST(WindowsFiles, WritesReadsRenamesAndDescribes) {
    TempFolder folder;
    auto path = folder.path() / "data";
    {
        auto file = platform::createExclusive(path, 0600);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->writeAll("0123456789\n"));
        ASSERT_TRUE(file->close());
    }
    auto info = platform::fileInfo(path);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isRegular);
    EXPECT_EQ(info->size, 11);
    auto reader = platform::openForReading(path);
    ASSERT_TRUE(reader);
    char word[3] = {};
    ASSERT_EQ(reader->readAt(word, 3, 7).value_or(0), 3u);
    EXPECT_EQ(std::string(word, 3), "789");
    char first[2] = {};
    ASSERT_EQ(reader->read(first, 2).value_or(0), 2u);
    EXPECT_EQ(std::string(first, 2), "01") << "a read at an offset leaves the position alone";
    // Windows cannot replace a file that is open, also not one opened with
    // deletion shared: the rename fails until the reader has closed it.
    auto other = folder.path() / "other";
    { ASSERT_TRUE(platform::createExclusive(other, 0600)->writeAll("new")); }
    EXPECT_FALSE(platform::renameOver(other, path));
    ASSERT_TRUE(reader->close());
    ASSERT_TRUE(platform::renameOver(other, path));
    EXPECT_EQ(readWholeFile(path).value_or(""), "new");
    auto folderInfo = platform::fileInfo(folder.path());
    ASSERT_TRUE(folderInfo);
    EXPECT_TRUE(folderInfo->isFolder);
    EXPECT_FALSE(folderInfo->isRegular);
    ASSERT_TRUE(platform::touch(path));
    ASSERT_TRUE(platform::removeFile(path));
    EXPECT_FALSE(platform::fileInfo(path));
}

TEST(WindowsPipe, TheReadEndSeesTheBytesThenTheEnd) {
    auto pipe = platform::makePipe();
    ASSERT_TRUE(pipe);
    ASSERT_TRUE(pipe->writeEnd.writeAll("abc"));
    ASSERT_TRUE(pipe->writeEnd.close());
    char buffer[8];
    EXPECT_EQ(pipe->readEnd.read(buffer, sizeof buffer).value_or(0), 3u);
    EXPECT_EQ(pipe->readEnd.read(buffer, sizeof buffer).value_or(99), 0u);
}

TEST(WindowsPipe, WaitingForBytesEndsWithBytesTheEndOrTheTime) {
    auto pipe = platform::makePipe();
    ASSERT_TRUE(pipe);
    auto begun = std::chrono::steady_clock::now();
    EXPECT_FALSE(pipe->readEnd.waitReadable(std::chrono::milliseconds(100)));
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(90));
    ASSERT_TRUE(pipe->writeEnd.writeAll("a"));
    EXPECT_TRUE(pipe->readEnd.waitReadable(std::chrono::seconds(5)));
    char buffer[4];
    ASSERT_EQ(pipe->readEnd.read(buffer, sizeof buffer).value_or(0), 1u);
    ASSERT_TRUE(pipe->writeEnd.close());
    EXPECT_TRUE(pipe->readEnd.waitReadable(std::chrono::seconds(5))) << "the end is ready to read too";
}

TEST(WindowsFiles, OwnedByUserMeansAnEntryOfOurOwn) {
    TempFolder folder;
    auto file = folder.path() / "file";
    { ASSERT_TRUE(platform::createExclusive(file, 0600)); }
    EXPECT_TRUE(platform::ownedByUser(folder.path()));
    EXPECT_TRUE(platform::ownedByUser(file));
    EXPECT_FALSE(platform::ownedByUser(folder.path() / "missing"));
}

// A lock file kept open with no sharing: nobody else opens it while its
// holder lives; once the holder has let go (as a killed one does) it is
// free, and the folder beside it is tidied away at once.
TEST(WindowsFiles, AHeldLockKeepsItsFolderAndAFreeOneLetsItGo) {
    TempFolder root;
    auto lockFile = root.path() / "entry.lock";
    {
        auto lock = platform::createHeldLock(lockFile);
        ASSERT_TRUE(lock);
        EXPECT_EQ(platform::createHeldLock(lockFile).error(), EEXIST);
        EXPECT_EQ(platform::takeFreeLock(lockFile).error(), platform::lockHeldElsewhere);
    }
    EXPECT_TRUE(fs::exists(lockFile));
    auto taken = platform::takeFreeLock(lockFile);
    ASSERT_TRUE(taken) << platform::errorText(taken.error());
    EXPECT_EQ(platform::takeFreeLock(lockFile).error(), platform::lockHeldElsewhere);
    taken->removeAndRelease();
    EXPECT_FALSE(fs::exists(lockFile));
    EXPECT_EQ(platform::takeFreeLock(lockFile).error(), ENOENT);

    auto live = WorkFolder::createHeld(root.path(), ".setup-");
    ASSERT_TRUE(live);
    fs::path abandoned = root.path() / ".setup-abandoned";
    { ASSERT_TRUE(platform::createHeldLock(lockFileOf(abandoned))); }
    fs::create_directories(abandoned / "licenses");
    removeAbandoned(root.path(), ".setup-", std::chrono::minutes(15));
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_FALSE(fs::exists(lockFileOf(abandoned)));
    EXPECT_TRUE(fs::is_directory(live->path()));
    EXPECT_TRUE(fs::exists(lockFileOf(live->path())));
}

// An environment variable set for the test's time, and put back after it.
class ChangedVariable {
public:
    ChangedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
        std::vector<wchar_t> buffer(32768);
        DWORD length = ::GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length > 0) saved_ = std::wstring(buffer.data(), length);
        ::SetEnvironmentVariableW(name, value.c_str());
    }
    ~ChangedVariable() { ::SetEnvironmentVariableW(name_, saved_ ? saved_->c_str() : nullptr); }
    ChangedVariable(const ChangedVariable&) = delete;
    ChangedVariable& operator=(const ChangedVariable&) = delete;

private:
    const wchar_t* name_;
    std::optional<std::wstring> saved_;
};

// Recordings lie in the temporary folder: when the one the environment names
// is too long for the programs that work in it, or the machine's shared one,
// it is the user's own under local application data instead.
TEST(WindowsSystem, TheTemporaryFolderIsAlwaysTheUsersOwn) {
    wchar_t windows[MAX_PATH + 1];
    UINT length = ::GetWindowsDirectoryW(windows, MAX_PATH + 1);
    ASSERT_GT(length, 0u);
    const std::wstring tooLong = L"C:\\" + std::wstring(300, L'x');
    struct Case {
        const char* name;
        std::wstring folder;
    };
    const std::vector<Case> cases = {
        {"too long", tooLong},
        {"the system's own", std::wstring(windows, length) + L"\\Temp"},
    };
    auto local = platform::localDataFolder();
    ASSERT_TRUE(local);
    for (const auto& entry : cases) {
        fs::path folder;
        {
            ChangedVariable tmp(L"TMP", entry.folder), temp(L"TEMP", entry.folder),
                profile(L"USERPROFILE", entry.folder);
            folder = platform::temporaryFolder();
        }
        EXPECT_EQ(folder, *local / L"Temp") << entry.name;
        EXPECT_TRUE(fs::is_directory(folder)) << entry.name;
    }
}

TEST(WindowsSystem, AnswersAboutItself) {
    auto path = platform::executablePath();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->ends_with("\\host_unit_tests.exe")) << *path;
    EXPECT_GE(platform::logicalProcessorCount(), 1u);
    EXPECT_TRUE(fs::is_directory(platform::temporaryFolder()));
    EXPECT_EQ(platform::programFile("ffmpeg"), "ffmpeg.exe");
    EXPECT_NE(platform::randomNumber(), platform::randomNumber());
}

// The system's programs are found only through a full SystemRoot, so that no
// relative name lets the current folder pick reg.exe or tar.exe.
TEST(WindowsSystem, SystemProgramsLieInSystemRootsSystem32) {
    struct Case {
        const wchar_t* root;  // null: unset
        const char* expected;  // null: an error naming SystemRoot
    } cases[] = {
        {L"C:\\Windows", "C:\\Windows\\System32\\reg.exe"},
        {L"C:\\Windows\\", "C:\\Windows\\System32\\reg.exe"},
        {L"D:\\J\u00f6rg M\u00fcller", "D:\\J\xc3\xb6rg M\xc3\xbcller\\System32\\reg.exe"},
        {L"\\\\server\\share\\win", "\\\\server\\share\\win\\System32\\reg.exe"},
        {L"Windows", nullptr},
        {L"\\Windows", nullptr},
        {L"C:Windows", nullptr},
        {L"", nullptr},
        {nullptr, nullptr},
    };
    wchar_t saved[MAX_PATH];
    DWORD savedLength = ::GetEnvironmentVariableW(L"SystemRoot", saved, MAX_PATH);
    for (const auto& c : cases) {
        ::SetEnvironmentVariableW(L"SystemRoot", c.root);
        auto program = platform::systemProgram("reg");
        if (c.expected) {
            ASSERT_TRUE(program) << program.error().text;
            EXPECT_EQ(*program, c.expected);
        } else {
            ASSERT_FALSE(program) << *program;
            EXPECT_TRUE(program.error().text.starts_with("reg.exe cannot be found: the environment variable SystemRoot"))
                << program.error().text;
        }
    }
    ::SetEnvironmentVariableW(L"SystemRoot", savedLength ? saved : nullptr);
}

// Programs that read their arguments in the ANSI code page (1252 under Wine)
// get names it can spell: the path itself where it can, else the short form,
// whose names are in letters every code page has, naming the same file.
TEST(WindowsFiles, ProgramsOfTheAnsiCodePageGetNamesTheyCanOpen) {
    ASSERT_EQ(::GetACP(), 1252u) << "the cases assume code page 1252";
    TempFolder folder;
    struct Case {
        std::string user;
        bool asIs;
    };
    for (const Case& item : {Case{"anna", true}, Case{"J\xc3\xb6rg M\xc3\xbcller", true},
                             Case{"\xc5\x81ukasz", false}, Case{"\xe7\x8e\x8b\xe4\xbc\x9f", false},
                             Case{"\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", false}, Case{"Anne O'Brien", true}}) {
        fs::path user = folder.path() / utf8Path(item.user) / "AppData";
        fs::create_directories(user);
        fs::path model = user / "model.bin";
        constexpr std::uint8_t bytes[] = {'m', 'o', 'd', 'e', 'l'};
        ASSERT_TRUE(writePrivateFile(model, bytes));
        // The folder itself and a file in it that is not there yet.
        for (const fs::path& path : {model, user / "result"}) {
            auto spelled = platform::ansiProgramPath(path);
            ASSERT_TRUE(spelled) << item.user << ": " << spelled.error().text;
            std::string expected = path.string();
            if (item.asIs) {
                EXPECT_EQ(*spelled, expected);
                continue;
            }
            EXPECT_NE(*spelled, expected);
            for (unsigned char c : *spelled) EXPECT_LT(c, 0x80) << item.user << ": " << *spelled;
            EXPECT_TRUE(spelled->ends_with(path.filename().string())) << *spelled;
            EXPECT_TRUE(fs::equivalent(utf8Path(*spelled).parent_path(), user)) << *spelled;
        }
        auto read = readWholeFile(utf8Path(*platform::ansiProgramPath(model)));
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, "model");
    }
}

TEST(WindowsDigest, Sha256FromTheSystem) {
    EXPECT_EQ(sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::string abc = "abc";
    EXPECT_EQ(sha256Hex({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 pieces;
    pieces.update("a", 1);
    pieces.update("bc", 2);
    EXPECT_EQ(pieces.hexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace murmelo
