// Groups of changes: many consecutive changes stored with one commit (one
// synced write), while every result line still means what it says.
//
// A change group is one transaction of the registry (RegTransaction,
// platform/registry.h); each change in it is a savepoint, so a change that
// fails is undone alone and the others keep theirs. Everything the operations print while a group is open
// is held back, in order, and printed only once the group is committed: a
// change's "OK" line then appears, and its user directory is made, only when
// the change is stored; if the commit fails, its failure line is printed in
// place of the OK line.
//
// When a group ends (ChangeGroup::End):
//   - it holds its limit of changes. The first group of a run holds one
//     change, so the first answer never waits; each next group may hold
//     twice as many as the one before, up to kMaxGroupChanges;
//   - its first change is kMaxGroupWaitMs old (checked between lines, and
//     while the stream waits for its next line);
//   - the caller ends it: before a line that reads (a listing), at a host
//     switch, at the end of a stream, and when the group is destroyed, so on
//     every way out of the program.
// A group that answers one change at a time (a stream typed on a terminal, a
// single command) commits each change before the operation goes on. Stores
// without transactions (the Windows registry) group nothing: each change is
// written and answered at once.
//
// "--atomic" (GroupPace::kAllOrNothing): one group holds a whole stream (or
// a modify-all) and ends only at its end; a line that failed (NoteFailure)
// throws the whole group away. Where the session's registry is a preview
// (cli/session.h) that is not a dry run, the group's writes are made when
// it is stored (PreviewRegistry::Apply). A dry run ("--dry-run") stores its
// groups in the preview only: it makes no directory and writes no log
// entry, and each kept change's result line is followed by the values the
// change wrote (cli/preview_lines.h).
//
// A group belongs to one session (cli/session.h) and is its group while it
// lives; the operations of the session join it (Session::group). The
// program runs on one thread.
//
// Changes of other processes: an operation takes the store's lock for the
// group (LockStore, RegTransaction::Lock) before it reads the host and the
// user it changes, so what it reads is the last commit's and stays so until
// the group is stored; no change writes back a value another process stored in
// the meantime, and of two adds of one name only the first is made.
//
// A host kept across changes: opening a host reads its settings from the
// store, 5% of what an add costs, on every line. While the group's
// transaction holds the store's lock (RegTransaction::Lock), nothing another
// process does changes the store, and no change of a stream writes a host's
// settings: a host read then reads the same until the group ends, so the
// operations keep it in the group for its next changes (KeepHost, TakeHost)
// instead of reading it again; a host read before (in an earlier group) is
// read again.
#ifndef DOVRELIN_CLI_CHANGE_GROUP_H_
#define DOVRELIN_CLI_CHANGE_GROUP_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/system_log.h"

class HostConfig;
class RegTransaction;
class Session;

// Most changes one group holds: 1,000 adds cost one synced commit instead of
// a thousand (100,000 adds from a file: about 100 commits).
constexpr size_t kMaxGroupChanges = 1000;
// Longest time the first change of a group waits before its group is
// committed: a line from a slow source is answered within about a quarter of
// a second, while a file's lines fill whole groups even on a busy machine.
constexpr int kMaxGroupWaitMs = 250;

enum class GroupPace {
  kOneAtATime,  // every change is committed and answered at once
  kGrouped,     // changes are gathered as described above
  // "--atomic": one group for the whole stream (or modify-all), ended only
  // by Finish() or its destruction; if any of its lines failed, nothing of
  // it is stored (see NoteFailure).
  kAllOrNothing,
};

class ChangeGroup {
 public:
  // Becomes the group of `session` until it is destroyed (the one before
  // comes back then). Its changes are those of the session's registry, its
  // lines go to the session's output and its entries to the session's log.
  ChangeGroup(Session& session, GroupPace pace);
  ~ChangeGroup();
  ChangeGroup(const ChangeGroup&) = delete;
  ChangeGroup& operator=(const ChangeGroup&) = delete;

  GroupPace pace() const { return pace_; }
  bool open() const { return open_; }

  // Opens the group (its transaction) when it is not open and takes the
  // store's write lock for it (RegTransaction::Lock): an operation calls it
  // before it reads what its change will write over, so that it reads the
  // last commit and no other process commits until the group is stored. A
  // lock that cannot be taken is not reported here: the change's write
  // fails for the same reason.
  void LockStore();

  // Ends the group when it holds no change (an operation took the lock and
  // then had nothing to change), so that the lock is not held for nothing.
  void EndIfEmpty();

  // Begins one change: opens the group (its transaction) when it is not
  // open and marks where the change begins (a savepoint). Every BeginChange
  // is matched by EndChange.
  void BeginChange();

  // What a change leaves once its group is stored, or in its place when it
  // is not.
  struct Report {
    std::string stored;     // its result line
    std::string failed;     // its failure line
    std::string directory;  // the user directory to make (empty: none)
    SystemLogRecord logEntry;  // its change-log entry (empty: none)
    // A directory that is not made is said on standard error (and in the
    // log entry). Off for modify-all, which makes the directories of
    // accounts that have them already: telling an existing directory from
    // a file of its name would cost a stat per account (28% of a
    // modify-all of 100,000 accounts, bench/compare.py).
    bool sayDirectory = true;
  };

  // Ends the change begun last. `kept`: the operation made its change whole;
  // it is kept in the group, and the report's line printed, directory made
  // and log entry written once the group is committed, or its failure line
  // printed if the commit fails. Not kept: whatever the change wrote is
  // undone and the failure line printed in its place among the held lines.
  // Ends the group when it is full (at once when it answers one change at a
  // time).
  void EndChange(bool kept, Report report);

  // Changes of this group object, over all its commits, that were stored /
  // were not (counted as their lines are printed).
  long stored() const { return stored_; }
  long notStored() const { return notStored_; }

  // Ends the group when its time is up or it is full.
  void EndIfDue();

  // Milliseconds until the group is due; -1 when it is not open.
  int MillisecondsLeft() const;

  // Commits the group, writes the log entries of its stored changes and
  // makes their directories, then prints everything held back, in order,
  // and flushes standard output. An all-or-nothing group is not ended here
  // (every caller that ends a group on its way goes on in it): only by
  // Finish().
  void End();
  // Ends the group whatever its pace, as End() does. An all-or-nothing
  // group in which a failure was noted is not stored: each change it kept
  // prints "INF: not stored: " and its result line without "OK: ", and a
  // last line says which line failed ("ERR: atomic: line 3 failed; nothing
  // was stored"). Where the session's registry is a preview that is not a
  // dry run (cli/session.h), a group that succeeded applies it.
  void Finish();

  // All-or-nothing: a line or change of the group failed. `where` names it
  // ("line 3"); the first name given is kept, and a failure noted without
  // one (a change that was not kept) takes the next name given.
  void NoteFailure(const std::string& where);
  bool failureNoted() const { return failureNoted_; }

  // A log entry written only when the group is stored (a modify-all's
  // summary inside an all-or-nothing stream).
  void LogWhenStored(SystemLogRecord entry);

  // The group's transaction, where the registry has them and the group is
  // open: the changes write through it (RegTransaction::SetValues).
  RegTransaction* transaction() const { return transaction_.get(); }

  // Whether a host read now reads the same until the group ends: the group
  // is open and its transaction holds the store's lock
  // (RegTransaction::Lock), so no other process changes the store before
  // the group ends.
  bool HoldsStore() const;
  // How many times the group has ended: a host read while HoldsStore() is
  // kept only while this has not changed.
  unsigned long ends() const { return ends_; }
  // The host opened by `name` that the group keeps (taken out of it), or
  // null.
  std::unique_ptr<HostConfig> TakeHost(const std::string& name);
  // Keeps `host`, opened by `name` while HoldsStore() when ends() was
  // `readAtEnds`, for the next changes of the group; destroys it when the
  // group has ended since.
  void KeepHost(const std::string& name, std::unique_ptr<HostConfig> host,
                unsigned long readAtEnds);
  // The host opened by `name` that the group keeps, left in it, or null:
  // what reading that host now would read (see HoldsStore).
  const HostConfig* KeptHost(const char* name) const;

 private:
  // Opens the group: its transaction, its limits and the hold of the output.
  void Open();
  // What End and Finish do.
  void Close();

  // A kept change's report, printed where it stood among the held output.
  struct Outcome {
    size_t at;  // position in held_
    Report report;
    std::string notStored;  // all-or-nothing: its line when not stored
  };

  Session& session_;
  const GroupPace pace_;
  ChangeGroup* const previous_;
  bool open_ = false;
  // The group's transaction while it is open; none where the registry has
  // no transactions.
  std::unique_ptr<RegTransaction> transaction_;
  bool savepointOpen_ = false;
  bool failed_ = false;  // the group's transaction cannot be stored
  size_t changes_ = 0;
  long stored_ = 0;
  long notStored_ = 0;
  size_t limit_ = 1;
  bool locked_ = false;  // LockStore took the store's write lock
  unsigned long ends_ = 0;
  std::string keptHostName_;
  std::unique_ptr<HostConfig> keptHost_;
  std::chrono::steady_clock::time_point started_;
  std::string held_;
  std::vector<Outcome> outcomes_;
  // Dry run: where the preview's list of writes stood when the change began.
  size_t previewMark_ = 0;
  bool failureNoted_ = false;
  std::string failedAt_;
};

#endif  // DOVRELIN_CLI_CHANGE_GROUP_H_
