/*
 * Tests the account store against a private environment from CloudEnv. They cover how an account
 * file is parsed and written, how KOV_CONSOLE_KEY and KOV_USER override it, and which folder holds
 * it. They also cover what save, load, read, delete and remove_account_leftovers do with the file,
 * its folders and anything else found at its name. Each test builds its own CloudEnv, so HOME is a
 * fresh folder and no other variable is set until the test sets it. save_killed_before_rename
 * stops a real save at its rename by tracing a forked child, so the leftover tests see exactly
 * what an interrupted save leaves behind; copies_in lists those leftovers.
 */
#include "cloud/account_store.hpp"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include "cloud/cloud_env.hpp"
#include "other_user.hpp"

namespace kov::engines::cloud {
namespace {

namespace fs = std::filesystem;
using test::CloudEnv;

// lstat reports a link's own mode rather than its target's, and the mask keeps the permission,
// setuid, setgid and sticky bits; a failed lstat leaves the zeroed st, so a missing path gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Saves `account` in a child process that is killed (SIGKILL) as it enters the call renaming its
// temporary over the file, held there by ptrace: what a kill -9 or a crash at that moment leaves.
// False when the child cannot be traced here (or never got there).
bool save_killed_before_rename(const Account& account, const EnvLookup& env) {
#if defined(__x86_64__)
  // The child runs the save while the parent traces its system calls.
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The child asks to be traced and then stops itself, so no save call runs before the parent
    // has set its options; if tracing is refused the child exits, the parent's wait sees an exit
    // instead of a stop, and false is returned.
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(77);
    ::raise(SIGSTOP);
    (void)save_account(account, env);
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int pass_on = 0;  // a signal the child was stopped for, delivered as it goes on
  while (::ptrace(PTRACE_SYSCALL, pid, nullptr, pass_on) == 0) {
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;
    // System-call stops and the initial SIGSTOP are swallowed; any other signal, such as SIGCHLD,
    // is passed on with the next PTRACE_SYSCALL so the child sees it as it would untraced.
    pass_on = WSTOPSIG(status) == (SIGTRAP | 0x80) || WSTOPSIG(status) == SIGSTOP ? 0 : WSTOPSIG(status);
    // Both entry and exit stops reach this point; the first rename stop is the entry, so the kill
    // lands before the kernel renames anything.
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
    user_regs_struct regs{};
    if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) break;
    // At a system-call stop on x86-64 the call number is in orig_rax, since rax is overwritten
    // with the return value.
    const auto call = static_cast<long>(regs.orig_rax);
    // Any of the three rename calls counts, whichever the save uses; killing here leaves the
    // written temporary in place under its own name.
    if (call == SYS_rename || call == SYS_renameat || call == SYS_renameat2) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // True only when the child died at a rename; reaching the end of the loop means it exited or
      // could not be inspected without ever renaming.
      return true;
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
#else
  (void)account;
  (void)env;
#endif
  // Builds for other architectures never trace, so the tests that use this skip.
  return false;
}

// The entries of `folder` named like a temporary of "account.json".
std::set<std::string> copies_in(const fs::path& folder) {
  std::set<std::string> copies;
  // A pure prefix match, wider than what the store removes: ".account.json.ABC" counts here but
  // "account.json.x" does not.
  for (const auto& name : test::names_in(folder))
    if (name.starts_with(".account.json.")) copies.insert(name);
  return copies;
}

// The cases accept only an object with one string token and one string user, in either order and
// with other top-level members skipped, or an array of exactly two strings; duplicates, nesting,
// trailing bytes, a byte-order mark, a non-object top level and invalid UTF-8 are all refused.
TEST(AccountFile, AcceptsTheTwoFormsAndRefusesEverythingElse) {
  const struct {
    const char* what;
    std::string bytes;
    std::optional<Account> want;
  } cases[] = {
      {"written form", R"({"token":"t","user":"u"})", Account{"t", "u"}},
      {"user first, a further member with nested values skipped",
       R"({"user":"u","extra":[1,{"a":[null]}],"token":"t"})", Account{"t", "u"}},
      {"white space around", " \t\r\n{\"token\":\"t\",\"user\":\"u\"} \n\r\t", Account{"t", "u"}},
      {"empty texts", R"({"token":"","user":""})", Account{"", ""}},
      {"array of two strings, token first", R"(["t","u"])", Account{"t", "u"}},
      {"array of one", R"(["t"])", std::nullopt},
      {"array of three", R"(["t","u","v"])", std::nullopt},
      {"array with a number", R"(["t",1])", std::nullopt},
      {"no user", R"({"token":"t"})", std::nullopt},
      {"token a number", R"({"token":5,"user":"u"})", std::nullopt},
      {"user null", R"({"token":"t","user":null})", std::nullopt},
      {"token twice", R"({"token":"t","token":"t2","user":"u"})", std::nullopt},
      {"user twice", R"({"token":"t","user":"u","user":"u"})", std::nullopt},
      {"nested token does not count", R"({"x":{"token":"t"},"user":"u"})", std::nullopt},
      {"stray character after the object", R"({"token":"t","user":"u"}x)", std::nullopt},
      {"a second value after the object", R"({"token":"t","user":"u"} {})", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"token\":\"t\",\"user\":\"u\"}", std::nullopt},
      {"a string at the top", R"("t")", std::nullopt},
      {"a number at the top", "1", std::nullopt},
      {"empty file", "", std::nullopt},
      {"not JSON", "token=t", std::nullopt},
      {"invalid UTF-8 in a string", "{\"token\":\"\xFF\",\"user\":\"u\"}", std::nullopt},
  };
  // std::nullopt in want means the bytes must be refused; what names the failing case.
  for (const auto& c : cases) EXPECT_EQ(parse_account_file(c.bytes), c.want) << c.what;
}

TEST(AccountFile, WrittenFormIsCompactWithEscapes) {
  // Quotes and backslashes are escaped, a newline becomes \n, and the non-ASCII letter stays as
  // raw UTF-8; the next check proves the written text reads back as the same account.
  EXPECT_EQ(account_file_text({"a\"b\\c", "ệ\n"}), R"({"token":"a\"b\\c","user":"ệ\n"})");
  EXPECT_EQ(parse_account_file(account_file_text({"a\"b\\c", "ệ\n"})), (Account{"a\"b\\c", "ệ\n"}));
}

// After trimming, Unicode spaces included, a key "kovk_" + id + "_" + rest names id as the user:
// "kovk_ana_b_c" splits at the first underscore after the prefix, giving "ana". A missing or empty
// id, or nothing after that underscore, gives "owner", and a valid UTF-8 KOV_USER replaces the
// user untouched.
TEST(AccountStore, EnvironmentKeyFormsAndTheUserTheyName) {
  const struct {
    const char* what;
    std::string key;
    std::optional<std::string> kov_user;
    std::optional<Account> want;  // none: the (empty) file decides, so signed out
  } cases[] = {
      {"prefix, user id, underscore, secret, blanks around", "  kovk_ana_s3cret \t", std::nullopt,
       Account{"kovk_ana_s3cret", "ana"}},
      {"Unicode white space around", "\u3000kovk_ana_x\u00A0\n", std::nullopt, Account{"kovk_ana_x", "ana"}},
      {"nothing after the underscore", "kovk_ana_", std::nullopt, Account{"kovk_ana_", "owner"}},
      {"empty user id", "kovk__secret", std::nullopt, Account{"kovk__secret", "owner"}},
      {"no underscore after the prefix", "kovk_anasecret", std::nullopt, Account{"kovk_anasecret", "owner"}},
      {"another prefix", "sk_live_ana_x", std::nullopt, Account{"sk_live_ana_x", "owner"}},
      {"prefix in another case", "KOVK_ana_x", std::nullopt, Account{"KOVK_ana_x", "owner"}},
      {"only the first underscore counts", "kovk_ana_b_c", std::nullopt, Account{"kovk_ana_b_c", "ana"}},
      {"KOV_USER wins, blanks and all", "kovk_ana_x", " bob ", Account{"kovk_ana_x", " bob "}},
      {"KOV_USER empty still counts", "kovk_ana_x", "", Account{"kovk_ana_x", ""}},
      {"KOV_USER not UTF-8 is ignored", "kovk_ana_x", "\xFF", Account{"kovk_ana_x", "ana"}},
      {"only blanks", " \t\n ", std::nullopt, std::nullopt},
      {"key not UTF-8", "kovk_ana_\xFF", std::nullopt, std::nullopt},
  };
  // Each case starts in a fresh CloudEnv with no account file, so a refused key reads as signed
  // out.
  for (const auto& c : cases) {
    CloudEnv env;
    env.set("KOV_CONSOLE_KEY", c.key).set("KOV_USER", c.kov_user);
    EXPECT_EQ(load_account(env.lookup()), c.want) << c.what;
  }
}

TEST(AccountStore, EnvironmentKeyWinsOverTheFileAndBlanksLeaveItToTheFile) {
  CloudEnv env;
  test::write_file(env.account_file(), R"({"token":"file-token","user":"file-user"})");
  env.set("KOV_CONSOLE_KEY", "kovk_env_key");
  // The user "env" comes from the key itself, even though the file names "file-user".
  EXPECT_EQ(load_account(env.lookup()), (Account{"kovk_env_key", "env"}));
  env.set("KOV_CONSOLE_KEY", "   ");
  // A key of blanks counts as no key, so the file is read again.
  EXPECT_EQ(load_account(env.lookup()), (Account{"file-token", "file-user"}));
  env.set("KOV_CONSOLE_KEY", std::nullopt);
  // A broken file is signed out, silently, and left where it is.
  test::write_file(env.account_file(), "{broken");
  EXPECT_EQ(load_account(env.lookup()), std::nullopt);
  EXPECT_TRUE(fs::exists(env.account_file()));
}

TEST(AccountStore, ConfigurationFolderOrder) {
  CloudEnv env;
  const fs::path home = env.home();
  // With only HOME set, the file sits under HOME/.config/kov-convert; the checks below show
  // APPDATA winning over XDG_CONFIG_HOME, which wins over HOME, and APPDATA using the folder name
  // KovConvert.
  EXPECT_EQ(account_file_path(env.lookup()), home / ".config/kov-convert/account.json");
  env.set("XDG_CONFIG_HOME", "/x/config");
  EXPECT_EQ(account_file_path(env.lookup()), fs::path("/x/config/kov-convert/account.json"));
  env.set("APPDATA", "/x/appdata");
  EXPECT_EQ(account_file_path(env.lookup()), fs::path("/x/appdata/KovConvert/account.json"));
  env.set("XDG_CONFIG_HOME", std::nullopt);
  // Set but empty still counts: a relative folder.
  env.set("APPDATA", "");
  EXPECT_EQ(account_file_path(env.lookup()), fs::path("KovConvert/account.json"));
  env.set("APPDATA", std::nullopt).set("HOME", std::nullopt);
  // With no folder variable at all, every operation still returns: load is signed out, save fails
  // with "no config folder", delete succeeds, and no leftovers are counted.
  EXPECT_EQ(account_file_path(env.lookup()), std::nullopt);
  EXPECT_EQ(load_account(env.lookup()), std::nullopt);
  const auto saved = save_account({"t", "u"}, env.lookup());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), EngineError::failed("no config folder"));
  EXPECT_TRUE(delete_account(env.lookup()));  // nothing to do, nothing reported
  EXPECT_EQ(remove_account_leftovers(env.lookup()), 0);
}

TEST(AccountStore, SavedFileIsPrivateAndLoadsBack) {
  CloudEnv env;
  const Account account{"tok\"en", "user"};
  ASSERT_TRUE(save_account(account, env.lookup()));
  // The stored bytes are the compact written form exactly, with the quote in the token escaped.
  EXPECT_EQ(test::read_file(env.account_file()), R"({"token":"tok\"en","user":"user"})");
  EXPECT_EQ(load_account(env.lookup()), account);
  EXPECT_EQ(mode_of(env.account_file()), 0600u);
  // The data folder and the .config folder it created are private to the user as well as the file.
  EXPECT_EQ(mode_of(env.account_file().parent_path()), 0700u);
  EXPECT_EQ(mode_of(env.home() / ".config"), 0700u);
  // No fixed-name temporary is left beside the file after a successful save.
  EXPECT_FALSE(fs::exists(env.account_file().parent_path() / "account.tmp"));

  // A second save replaces the first.
  ASSERT_TRUE(save_account({"second", "user2"}, env.lookup()));
  EXPECT_EQ(load_account(env.lookup()), (Account{"second", "user2"}));

  EXPECT_TRUE(delete_account(env.lookup()));
  EXPECT_FALSE(fs::exists(env.account_file()));
  EXPECT_EQ(load_account(env.lookup()), std::nullopt);
  EXPECT_TRUE(delete_account(env.lookup()));  // a missing file is fine
}

// A link at account.tmp points to a file in HOME; the save must succeed without changing that
// file, and mode_of returning 0600 through lstat proves account.json is a regular file and not a
// link.
TEST(AccountStore, ALinkPlantedAsTheTemporaryIsNeverWrittenThrough) {
  CloudEnv env;
  const fs::path folder = env.account_file().parent_path();
  fs::create_directories(folder);
  const fs::path victim = env.home() / "victim.txt";
  test::write_file(victim, "keep me");
  fs::create_symlink(victim, folder / "account.tmp");

  ASSERT_TRUE(save_account({"t", "u"}, env.lookup()));
  EXPECT_EQ(test::read_file(victim), "keep me");
  EXPECT_EQ(load_account(env.lookup()), (Account{"t", "u"}));
  EXPECT_EQ(mode_of(env.account_file()), 0600u);
}

TEST(AccountStore, AFailedSaveReportsTheSystemsText) {
  CloudEnv env;
  // The folder's place is taken by a file.
  test::write_file(env.home() / ".config", "not a folder");
  const auto saved = save_account({"t", "u"}, env.lookup());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, EngineError::Kind::Failed);
  EXPECT_FALSE(saved.error().text.empty());
}

TEST(AccountStore, AFailedSaveLeavesNoTemporary) {
  CloudEnv env;
  // The stored file's place is taken by a folder: the temporary is written, but cannot be moved in.
  const fs::path folder = env.account_file().parent_path();
  // A non-empty folder at account.json lets the temporary be written but makes the rename onto it
  // fail; the folder listing then shows the temporary was removed.
  fs::create_directories(env.account_file() / "inside");
  const auto saved = save_account({"t", "u"}, env.lookup());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, EngineError::Kind::Failed);
  EXPECT_EQ(test::names_in(folder), std::set<std::string>{"account.json"});
}

// What may stand at "account.json" besides the file the program wrote: whatever it is, nobody is
// signed in with it (least of all with a token it leads to), the refusal says why, a sign-in
// replaces it without writing through it, and a sign-out removes only the name.
TEST(AccountStore, PlantedEntriesAreNeverAnAccount) {
  // Giving a file to another uid needs root, so cases marked needs_another_user are skipped
  // otherwise.
  const bool root = ::geteuid() == 0;
  const std::string other = R"({"token":"their-token","user":"them"})";
  struct Case {
    const char* what;
    std::function<void(const fs::path& file, const fs::path& victim)> plant;
    // The errc read_account must report for this entry.
    std::errc error;
    bool saved;  // false: a sign-in cannot be saved there either
    bool needs_another_user = false;
  };
  // lchown changes the entry itself, never a link's target; a failing ASSERT inside this void
  // lambda returns only from the lambda, while gtest still records the failure.
  const auto give_away = [](const fs::path& p) {
    ASSERT_EQ(::lchown(p.c_str(), test::kOtherUid, test::kOtherUid), 0) << p;
  };
  const Case cases[] = {
      {"a link to a file holding an account",
       [](const fs::path& file, const fs::path& victim) { fs::create_symlink(victim, file); },
       std::errc::too_many_symbolic_link_levels, true},
      {"a FIFO", [](const fs::path& file, const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       std::errc::invalid_argument, true},
      {"a folder", [](const fs::path& file, const fs::path&) { fs::create_directories(file / "inside"); },
       std::errc::invalid_argument, false},
      {"another user's file",
       [&](const fs::path& file, const fs::path&) {
         test::write_file(file, other, 0644);
         give_away(file);
       },
       std::errc::operation_not_permitted, true, true},
      {"the data folder of another user's",
       [&](const fs::path& file, const fs::path&) {
         test::write_file(file, other, 0644);
         // The data folder is made writable by all and handed to the other user, so a save there
         // is refused as well.
         ASSERT_EQ(::chmod(file.parent_path().c_str(), 0777), 0);
         give_away(file.parent_path());
         give_away(file);
       },
       std::errc::operation_not_permitted, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_another_user && !root) continue;
    CloudEnv env;
    const fs::path file = env.account_file();
    const fs::path victim = env.home() / "victim.json";
    test::write_file(victim, other);
    // The data folder must exist before plant puts something at the file's name.
    fs::create_directories(file.parent_path());
    c.plant(file, victim);

    EXPECT_EQ(load_account(env.lookup()), std::nullopt);
    // read_account exposes the reason that load_account hides behind signed out.
    const auto read = read_account(env.lookup());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().error, c.error);

    const auto saved = save_account({"mine", "me"}, env.lookup());
    EXPECT_EQ(saved.has_value(), c.saved);
    // Where a save is possible it must replace the entry, so the next load returns the new account
    // and not the planted one.
    EXPECT_EQ(load_account(env.lookup()), c.saved ? std::optional(Account{"mine", "me"}) : std::nullopt);
    (void)delete_account(env.lookup());
    EXPECT_EQ(test::read_file(victim), other);
  }
}

// A save really killed between naming its temporary and renaming it: the copy it leaves, holding
// the token, goes at the next start, and with the sign-out.
TEST(AccountStore, ACopyLeftByAKilledSaveGoesAtTheNextStartAndAtTheSignOut) {
  // Both accounts name user "me", so only the token shows which save took effect.
  const Account first{"kovk_me_first", "me"};
  const Account second{"kovk_me_s3cret", "me"};
  for (const bool at_sign_out : {false, true}) {
    SCOPED_TRACE(at_sign_out ? "at sign-out" : "at start");
    CloudEnv env;
    const fs::path folder = env.account_file().parent_path();
    ASSERT_TRUE(save_account(first, env.lookup()));
    // GTEST_SKIP ends the whole test, both loop passes included, when the child cannot be traced.
    if (!save_killed_before_rename(second, env.lookup())) GTEST_SKIP() << "no ptrace here";
    const auto copies = copies_in(folder);
    // The killed save must leave exactly one copy, holding the second account's full written text.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(test::read_file(folder / *copies.begin()), account_file_text(second));
    EXPECT_EQ(load_account(env.lookup()), first);  // the killed save never took effect
    if (at_sign_out) {
      EXPECT_TRUE(delete_account(env.lookup()));
      // Sign-out removes both the file and the copy, leaving the folder empty.
      EXPECT_EQ(test::names_in(folder), std::set<std::string>{});
    } else {
      // The start-up sweep reports one removed copy and keeps the account file.
      EXPECT_EQ(remove_account_leftovers(env.lookup()), 1);
      EXPECT_EQ(test::names_in(folder), std::set<std::string>{"account.json"});
      EXPECT_EQ(load_account(env.lookup()), first);
    }
  }
}

// A save killed between naming its temporary and renaming it leaves a full copy of the token
// beside the file. Such copies go, at start and at sign-out; nothing else in the folder does, and
// nothing is reached through a link.
TEST(AccountStore, CopiesLeftByUnfinishedSavesAreRemoved) {
  const bool root = ::geteuid() == 0;
  const std::string token = R"({"token":"kovk_me_s3cret","user":"me"})";
  struct Entry {
    const char* name;
    const char* kind;  // "file", "link", "folder", "theirs"
    bool removed;
  };
  // Only the first two names are expected to go: regular files named ".account.json." followed by
  // exactly sixteen lowercase hex digits. Upper case, fifteen or seventeen digits, a missing
  // leading dot, another prefix, a link, a folder and another user's file all stay.
  const Entry entries[] = {
      {".account.json.0123456789abcdef", "file", true},     {".account.json.fedcba9876543210", "file", true},
      {".account.json.0123456789ABCDEF", "file", false},    {".account.json.0123456789abcde", "file", false},
      {".account.json.0123456789abcdef0", "file", false},   {"account.json.0123456789abcdef", "file", false},
      {".speech-language.0123456789abcdef", "file", false}, {".account.json.1111111111111111", "link", false},
      {".account.json.2222222222222222", "folder", false},  {".account.json.3333333333333333", "theirs", false},
  };
  const auto plant = [&](const fs::path& folder, const fs::path& victim) {
    for (const Entry& e : entries) {
      const fs::path at = folder / e.name;
      if (std::string_view(e.kind) == "file") test::write_file(at, token, 0600);
      if (std::string_view(e.kind) == "link") fs::create_symlink(victim, at);
      if (std::string_view(e.kind) == "folder") fs::create_directories(at / "inside");
      // The other user's copy is only planted when running as root.
      if (std::string_view(e.kind) == "theirs" && root) {
        test::write_file(at, token, 0600);
        ASSERT_EQ(::lchown(at.c_str(), test::kOtherUid, test::kOtherUid), 0);
      }
    }
  };
  // Names expected to survive; the "theirs" entry is only listed when root planted it.
  const auto kept = [&] {
    std::set<std::string> names;
    for (const Entry& e : entries)
      if (!e.removed && (std::string_view(e.kind) != "theirs" || root)) names.insert(e.name);
    return names;
  };
  for (const bool at_sign_out : {false, true}) {
    SCOPED_TRACE(at_sign_out ? "at sign-out" : "at start");
    CloudEnv env;
    const fs::path folder = env.account_file().parent_path();
    const fs::path victim = env.home() / "victim.json";
    test::write_file(victim, token);
    // The account is saved first, so account.json exists before the copies are planted.
    ASSERT_TRUE(save_account({"kovk_me_s3cret", "me"}, env.lookup()));
    plant(folder, victim);
    auto expected = kept();
    if (at_sign_out) {
      // Sign-out removes account.json too, so the expected set lists only the kept copies.
      EXPECT_TRUE(delete_account(env.lookup()));
      EXPECT_EQ(load_account(env.lookup()), std::nullopt);
    } else {
      // Two is the count of the two well-formed copies, the only entries the sweep may remove.
      EXPECT_EQ(remove_account_leftovers(env.lookup()), 2);
      expected.insert("account.json");  // the account itself stays signed in
      EXPECT_EQ(load_account(env.lookup()), (Account{"kovk_me_s3cret", "me"}));
    }
    EXPECT_EQ(test::names_in(folder), expected);
    // victim is unchanged, so the link among the copies was never followed.
    EXPECT_EQ(test::read_file(victim), token);
  }
}

// A sign-out that cannot remove the file says why, and still removes the copies beside it.
TEST(AccountStore, ASignOutThatCannotRemoveTheFileSaysWhy) {
  CloudEnv env;
  const fs::path folder = env.account_file().parent_path();
  // account.json is a folder, so the delete must fail and name that path in its error.
  fs::create_directories(env.account_file() / "inside");
  test::write_file(folder / ".account.json.0123456789abcdef", "{}", 0600);
  const auto removed = delete_account(env.lookup());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().path, env.account_file());
  EXPECT_EQ(removed.error().text(), env.account_file().string() + " is a folder");
  // The copy beside it is gone while the folder at account.json stays.
  EXPECT_EQ(test::names_in(folder), std::set<std::string>{"account.json"});
}

}  // namespace
}  // namespace kov::engines::cloud
