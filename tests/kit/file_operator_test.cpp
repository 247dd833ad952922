/*
 * Runs TFileOperator on real files inside a temporary directory and checks the result on disk.
 * Tests go through Run, which sets the operation, flags, source and target before executing, while
 * a prompts object attached to the operator stays in place across runs. The fixture points the
 * data directory into the temporary one, so trashed files land there too. The record tests need no
 * files and check only how settings map to the stored fields.
 */
#include "kit/core/file_operator.h"

#include "kit/core/trash.h"
#include "kit_fixture.h"

#include <cstdlib>

namespace {

using fileop::kCancelled;

// Answers every question as told and records what was asked.
class ScriptedPrompts : public TFileOperationPrompts {
public:
    // By default a replacement is refused while making directories and deleting are granted.
    bool replace = false, makeDirectory = true, remove = true;
    std::vector<std::string> asked;
    size_t progressCalls = 0;

    bool ConfirmReplace(const std::string& target) override {
        asked.push_back("replace " + target);
        return replace;
    }
    bool ConfirmMakeDirectory(const std::string& dir) override {
        asked.push_back("mkdir " + dir);
        return makeDirectory;
    }
    bool ConfirmDelete(const std::vector<std::string>& paths, bool toTrash) override {
        // Only the number of paths is recorded, along with whether they were bound for the trash.
        asked.push_back((toTrash ? "trash " : "delete ") + std::to_string(paths.size()));
        return remove;
    }
    bool Progress(const std::string&, const std::string&, size_t, size_t) override {
        ++progressCalls;
        return true;
    }
};

class FileOperator : public TempDirTest {
protected:
    void SetUp() override {
        // The base set-up comes first because Path() needs the temporary directory.
        TempDirTest::SetUp();
        const char* old = std::getenv("XDG_DATA_HOME");
        // An unset variable is kept apart from an empty one, so TearDown can restore exactly what
        // was there. The environment belongs to the whole process and would leak into later tests.
        savedDataHome_ = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("XDG_DATA_HOME", Path("data").c_str(), 1);
    }
    void TearDown() override {
        if (savedDataHome_)
            setenv("XDG_DATA_HOME", savedDataHome_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        TempDirTest::TearDown();
    }
    bool Run(TFileOperation op, const std::string& from, const std::string& to,
             TFileOperationFlags flags = {TFileOperationFlag::foNoConfirmMkDir}) {
        oper_.SetOperation(op);
        oper_.SetFlags(flags);
        oper_.SetFrom(from);
        oper_.SetTo(to);
        return oper_.Execute();
    }
    bool Exists(const std::string& relative) const { return std::filesystem::exists(Path(relative)); }

    TFileOperator oper_;
    std::optional<std::string> savedDataHome_;
};

TEST(FileOperatorRecord, NewOperatorAndFlagMapping) {
    TFileOperator oper;
    // The stored code is still 0, though Operation() already reads as a copy. UnsetOperationFails
    // relies on that difference.
    EXPECT_EQ(oper.Record().FunctionCode, 0u);
    // 576 is 0x240: 0x200 for making directories without asking plus 0x40 for undo.
    EXPECT_EQ(oper.Record().FlagWord, 576);
    EXPECT_EQ(oper.Operation(), TFileOperation::foCopy);
    EXPECT_EQ(oper.Flags(), (TFileOperationFlags{TFileOperationFlag::foAllowUndo, TFileOperationFlag::foNoConfirmMkDir}));
    EXPECT_EQ(oper.ProgressTitle(), "File Operation");

    const std::pair<TFileOperation, uint32_t> codes[] = {
        {TFileOperation::foCopy, 2}, {TFileOperation::foDelete, 3}, {TFileOperation::foMove, 1}, {TFileOperation::foRename, 4}};
    for (auto [op, code] : codes) {
        oper.SetOperation(op);
        EXPECT_EQ(oper.Record().FunctionCode, code);
        EXPECT_EQ(oper.Operation(), op);
    }
    oper.SetFlags({TFileOperationFlag::foSilent, TFileOperationFlag::foMultiDestFiles});
    oper.SetWantMappingHandle(true);
    // The mapping handle has its own bit, 0x20, in the same word but is not one of the flags, so
    // Flags() still counts two.
    EXPECT_EQ(oper.Record().FlagWord, 0x4 | 0x1 | 0x20);
    EXPECT_TRUE(oper.WantMappingHandle());
    EXPECT_EQ(oper.Flags().size(), 2u);
}

TEST(FileOperatorRecord, FormDataIsTheRecordBytes) {
    // How the main window's operator is stored: FO_COPY and flags 0x240, all else 0.
    std::array<uint8_t, 30> data{};
    // The operation code starts at byte 4 and the flag word at byte 16, low byte first: 0x40, 0x02
    // reads as 0x240.
    data[4] = 2;
    data[16] = 0x40;
    data[17] = 0x02;
    TFileOperator oper;
    oper.SetData(data);
    EXPECT_EQ(oper.Operation(), TFileOperation::foCopy);
    EXPECT_EQ(oper.Record().FlagWord, 0x240);
    EXPECT_EQ(oper.Data(), data);
    data[4] = 9;  // not an operation: reads as a copy but stays stored
    oper.SetData(data);
    EXPECT_EQ(oper.Operation(), TFileOperation::foCopy);
    EXPECT_EQ(oper.Record().FunctionCode, 9u);
}

TEST(FileOperatorRecord, ListsBecomeNulSeparatedWithoutTrimming) {
    using namespace std::string_literals;
    // Each name ends in a NUL and one more closes the list. The string suffix is needed to keep
    // the embedded NULs in the expected value.
    EXPECT_EQ(TFileOperator::ToNulList("a.txt;b.txt"), "a.txt\0b.txt\0\0"s);
    EXPECT_EQ(TFileOperator::ToNulList("one"), "one\0\0"s);
    EXPECT_EQ(TFileOperator::SplitNulList(TFileOperator::ToNulList("a ; b")), (std::vector<std::string>{"a ", " b"}));
}

TEST_F(FileOperator, UnsetOperationFails) {
    Put("a.txt");
    oper_.SetFrom(Path("a.txt"));
    oper_.SetTo(Path("b.txt"));
    // Executed directly, because Run would set an operation.
    EXPECT_FALSE(oper_.Execute());
    EXPECT_FALSE(Exists("b.txt"));
}

TEST_F(FileOperator, CopiesIntoDirectoriesAndOntoNames) {
    Put("src/a.ico", "A");
    Put("src/b.ico", "B");
    Put("src/c.txt", "C");
    // A single source with a target that does not exist takes the target as its new file name.
    EXPECT_TRUE(Run(TFileOperation::foCopy, Path("src/a.ico"), Path("one.ico")));
    EXPECT_EQ(Contents(Path("one.ico")), "A");
    EXPECT_TRUE(Run(TFileOperation::foCopy, Path("src/*.ico"), Path("icons")));  // made without asking
    EXPECT_EQ(Contents(Path("icons/a.ico")), "A");
    EXPECT_EQ(Contents(Path("icons/b.ico")), "B");
    EXPECT_FALSE(Exists("icons/c.txt"));
    // The source name matches whatever its case, and the copy keeps the spelling on disk. With two
    // sources the missing target becomes a directory.
    EXPECT_TRUE(Run(TFileOperation::foCopy, Path("src/A.ICO") + ";" + Path("src/c.txt"), Path("two")));
    EXPECT_TRUE(Exists("two/a.ico") && Exists("two/c.txt"));
    EXPECT_TRUE(Exists("src/a.ico")) << "a copy keeps its source";
}

TEST_F(FileOperator, ATargetInTheWayIsReplacedOnlyWhenConfirmed) {
    Put("a.txt", "new");
    Put("b.txt", "old");
    ScriptedPrompts prompts;
    oper_.SetParentForm(&prompts);
    // A refusal shows in three places: the return value, the cancelled result and the aborted
    // field of the record.
    EXPECT_FALSE(Run(TFileOperation::foCopy, Path("a.txt"), Path("b.txt")));
    EXPECT_EQ(oper_.LastResult(), int(kCancelled));
    EXPECT_EQ(oper_.Record().AnyOperationsAborted, 1u);
    EXPECT_EQ(Contents(Path("b.txt")), "old");
    prompts.replace = true;
    EXPECT_TRUE(Run(TFileOperation::foCopy, Path("a.txt"), Path("b.txt")));
    EXPECT_EQ(Contents(Path("b.txt")), "new");
    // One question for each of the two runs.
    EXPECT_EQ(prompts.asked.size(), 2u);
    EXPECT_GT(prompts.progressCalls, 0u);

    oper_.SetParentForm(nullptr);  // nobody to ask: nothing is replaced
    Put("a.txt", "newer");
    EXPECT_FALSE(Run(TFileOperation::foCopy, Path("a.txt"), Path("b.txt")));
    EXPECT_EQ(Contents(Path("b.txt")), "new");
    EXPECT_TRUE(Run(TFileOperation::foCopy, Path("a.txt"), Path("b.txt"), {TFileOperationFlag::foNoConfirmation}));
    EXPECT_EQ(Contents(Path("b.txt")), "newer");
    // The existing file stays and the copy gets a name of its own.
    EXPECT_TRUE(Run(TFileOperation::foCopy, Path("a.txt"), Path("b.txt"), {TFileOperationFlag::foRenameOnCollision}));
    EXPECT_EQ(Contents(Path("Copy of b.txt")), "newer");
}

TEST_F(FileOperator, MakingADirectoryAsksUnlessTold) {
    Put("a.txt");
    ScriptedPrompts prompts;
    prompts.makeDirectory = false;
    oper_.SetParentForm(&prompts);
    // The trailing slash marks the target as a directory, and with no flags set making it has to
    // be confirmed.
    EXPECT_FALSE(Run(TFileOperation::foCopy, Path("a.txt"), Path("dir/"), {}));
    EXPECT_FALSE(Exists("dir"));
    EXPECT_TRUE(Run(TFileOperation::foCopy, Path("a.txt"), Path("dir/"), {TFileOperationFlag::foNoConfirmMkDir}));
    EXPECT_TRUE(Exists("dir/a.txt"));
}

TEST_F(FileOperator, MovesRenamesAndPairsTargets) {
    Put("a.txt", "A");
    Put("b.txt", "B");
    EXPECT_TRUE(Run(TFileOperation::foMove, Path("a.txt"), Path("moved")));
    EXPECT_FALSE(Exists("a.txt"));
    EXPECT_EQ(Contents(Path("moved")), "A");
    EXPECT_TRUE(Run(TFileOperation::foRename, Path("moved"), "renamed"));  // a bare name stays in place
    EXPECT_EQ(Contents(Path("renamed")), "A");
    EXPECT_FALSE(Run(TFileOperation::foRename, Path("renamed"), Path("b.txt")));  // never over another file
    EXPECT_EQ(Contents(Path("b.txt")), "B");
    // Sources and targets are paired by position instead of the target being one directory.
    EXPECT_TRUE(Run(TFileOperation::foCopy, Path("renamed") + ";" + Path("b.txt"), Path("x1") + ";" + Path("x2"),
                    {TFileOperationFlag::foMultiDestFiles}));
    EXPECT_EQ(Contents(Path("x1")), "A");
    EXPECT_EQ(Contents(Path("x2")), "B");
}

TEST_F(FileOperator, MissingSourceFailsAndTouchesNothing) {
    Put("a.txt");
    // The first source exists, yet nothing is made: the missing one stops the operation before any
    // copying.
    EXPECT_FALSE(Run(TFileOperation::foCopy, Path("a.txt") + ";" + Path("missing.txt"), Path("out")));
    EXPECT_FALSE(Exists("out"));
    EXPECT_FALSE(Run(TFileOperation::foDelete, Path("missing.txt"), ""));
}

TEST_F(FileOperator, DeleteGoesToTheTrashWhenUndoIsAllowed) {
    Put("keep me.txt", "K");
    Put("gone.txt");
    // No prompts are attached here, and the deletion still goes ahead, unlike a replacement with
    // nobody to ask.
    EXPECT_TRUE(Run(TFileOperation::foDelete, Path("keep me.txt"), "", {TFileOperationFlag::foAllowUndo}));
    EXPECT_FALSE(Exists("keep me.txt"));
    std::string trash = TrashDirectory();
    EXPECT_EQ(trash, Path("data/Trash"));
    EXPECT_EQ(Contents(trash + "/files/keep me.txt"), "K");
    // The info file records the full original path with the space percent-encoded, while the
    // stored file keeps its plain name.
    std::string info = Contents(trash + "/info/keep me.txt.trashinfo");
    EXPECT_NE(info.find("[Trash Info]\nPath=" + root_.string() + "/keep%20me.txt\nDeletionDate="), std::string::npos)
        << info;
    // A second file of the same name gets a name of its own in the trash.
    Put("keep me.txt", "K2");
    EXPECT_TRUE(Run(TFileOperation::foDelete, Path("keep me.txt"), "", {TFileOperationFlag::foAllowUndo}));
    // The number goes after the extension, not before it.
    EXPECT_EQ(Contents(trash + "/files/keep me.txt.2"), "K2");

    ScriptedPrompts prompts;
    prompts.remove = false;
    oper_.SetParentForm(&prompts);
    EXPECT_FALSE(Run(TFileOperation::foDelete, Path("gone.txt"), "", {}));
    EXPECT_TRUE(Exists("gone.txt"));
    prompts.remove = true;
    EXPECT_TRUE(Run(TFileOperation::foDelete, Path("gone.txt"), "", {}));
    EXPECT_FALSE(Exists("gone.txt"));
    // Without the undo flag both questions speak of deleting, not of the trash, and each run asks
    // once.
    EXPECT_EQ(prompts.asked, (std::vector<std::string>{"delete 1", "delete 1"}));
}

}  // namespace
