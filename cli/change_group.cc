// Groups of changes: the transaction and savepoints of a group, its limits,
// and the output it holds back until its changes are stored.
#include "cli/change_group.h"

#include <algorithm>
#include <utility>

#include "cli/change_log.h"
#include "cli/preview_lines.h"
#include "cli/session.h"
#include "config/host_config.h"
#include "platform/error_line.h"
#include "platform/preview_registry.h"
#include "platform/registry.h"
#include "platform/system.h"

ChangeGroup::ChangeGroup(Session& session, GroupPace pace)
    : session_(session), pace_(pace), previous_(session.group_) {
  session_.group_ = this;
}

namespace {

// The line of a change that an all-or-nothing group kept and did not store.
std::string NotStoredLine(const std::string& stored) {
  const std::string ok = "OK: ";
  const size_t skip = stored.compare(0, ok.size(), ok) == 0 ? ok.size() : 0;
  return "INF: not stored: " + stored.substr(skip);
}

}  // namespace

ChangeGroup::~ChangeGroup() {
  Close();
  session_.group_ = previous_;
}

void ChangeGroup::Open() {
  if (open_) return;
  open_ = true;
  failed_ = false;
  changes_ = 0;
  started_ = std::chrono::steady_clock::now();
  // Where changes cannot be gathered (a registry without transactions, or
  // one that cannot begin one), each is answered at once.
  session_.registry().Begin(&transaction_);
  if (!transaction_) limit_ = 1;
  if (pace_ == GroupPace::kAllOrNothing) limit_ = static_cast<size_t>(-1);
  session_.output().Hold(&held_);
}

void ChangeGroup::LockStore() {
  Open();
  if (locked_ || !transaction_ || failed_) return;
  locked_ = transaction_->Lock() == kRegSuccess;
}

void ChangeGroup::EndIfEmpty() {
  if (open_ && changes_ == 0) End();
}

void ChangeGroup::BeginChange() {
  Open();
  savepointOpen_ =
      transaction_ && transaction_->BeginSavepoint() == kRegSuccess;
  // A change that could not be marked could not be undone alone either: the
  // group is not stored.
  if (transaction_ && !savepointOpen_) failed_ = true;
  if (session_.preview() != nullptr) {
    previewMark_ = session_.preview()->Changes().size();
  }
}

void ChangeGroup::EndChange(bool kept, Report report) {
  if (savepointOpen_) {
    savepointOpen_ = false;
    if (transaction_->EndSavepoint(kept) != kRegSuccess) {
      kept = false;
      failed_ = true;
    }
  }
  if (kept) {
    // A dry run shows the values the change would write.
    std::vector<ValueChange> values;
    const bool dryRun =
        session_.options().dryRun && session_.preview() != nullptr;
    if (dryRun) {
      values = ValueChangesOf(session_.preview()->Changes(), previewMark_);
    }
    std::string notStored;
    if (pace_ == GroupPace::kAllOrNothing) {
      notStored = NotStoredLine(report.stored);
    }
    // Its lines take their form now, while the change is the output's
    // subject (JSON output); End writes them as they are.
    if (session_.output().json()) {
      report.stored = session_.output().Formed(report.stored);
      if (dryRun) report.stored = WithJsonChanges(report.stored, values);
      report.failed = session_.output().Formed(report.failed);
      notStored = session_.output().Formed(notStored);
    } else if (dryRun) {
      report.stored += PreviewLines(values);
    }
    outcomes_.push_back(
        Outcome{held_.size(), std::move(report), std::move(notStored)});
  } else {
    ++notStored_;
    if (pace_ == GroupPace::kAllOrNothing) NoteFailure(std::string());
    session_.output().Text(report.failed);
  }
  ++changes_;
  if (changes_ >= limit_) End();
}

void ChangeGroup::NoteFailure(const std::string& where) {
  // Open, so that Finish() reports it even when the group held no change.
  Open();
  if (!failureNoted_) {
    failureNoted_ = true;
    failedAt_ = where;
  } else if (failedAt_.empty()) {
    failedAt_ = where;
  }
}

void ChangeGroup::LogWhenStored(SystemLogRecord entry) {
  if (entry.empty()) return;
  Report report;
  report.logEntry = std::move(entry);
  outcomes_.push_back(Outcome{held_.size(), std::move(report), std::string()});
}

void ChangeGroup::EndIfDue() {
  if (!open_ || pace_ == GroupPace::kAllOrNothing) return;
  if (changes_ >= limit_ || MillisecondsLeft() == 0) End();
}

int ChangeGroup::MillisecondsLeft() const {
  if (!open_ || pace_ == GroupPace::kAllOrNothing) return -1;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started_)
                          .count();
  return waited >= kMaxGroupWaitMs ? 0
                                   : static_cast<int>(kMaxGroupWaitMs - waited);
}

bool ChangeGroup::HoldsStore() const {
  return open_ && locked_ && !failed_;
}

std::unique_ptr<HostConfig> ChangeGroup::TakeHost(const std::string& name) {
  if (!keptHost_ || !HoldsStore() || name != keptHostName_) return nullptr;
  // Leaves keptHost_ null, so a second call finds nothing until KeepHost gives a host back.
  return std::move(keptHost_);
}

const HostConfig* ChangeGroup::KeptHost(const char* name) const {
  if (!keptHost_ || !HoldsStore() || keptHostName_ != name) return nullptr;
  return keptHost_.get();
}

void ChangeGroup::KeepHost(const std::string& name,
                           std::unique_ptr<HostConfig> host,
                           unsigned long readAtEnds) {
  // HoldsStore alone is not enough: the group may have ended and a new one may hold the store by
  // now, while this host was read before that.
  if (readAtEnds != ends_ || !HoldsStore()) return;
  keptHostName_ = name;
  keptHost_ = std::move(host);
}

void ChangeGroup::End() {
  if (pace_ == GroupPace::kAllOrNothing) return;
  Close();
}

void ChangeGroup::Finish() { Close(); }

void ChangeGroup::Close() {
  if (!open_) return;
  open_ = false;
  ++ends_;
  locked_ = false;
  keptHost_.reset();
  OperationOutput& output = session_.output();
  output.Hold(nullptr);
  bool stored = true;
  // All or nothing: a failure anywhere in the group stores none of it.
  const bool thrownAway = pace_ == GroupPace::kAllOrNothing && failureNoted_;
  if (thrownAway) {
    stored = false;
  } else if (transaction_) {
    // A failed group is thrown away with its transaction.
    stored = !failed_ && transaction_->Commit() == kRegSuccess;
  }
  transaction_.reset();
  PreviewRegistry* preview = session_.preview();
  const bool dryRun = session_.options().dryRun;
  if (stored && preview != nullptr && !dryRun) {
    // Checked whole in the preview: now its writes are made.
    if (preview->Apply() != kRegSuccess) {
      stored = false;
      WriteErrorLine("registry: " + preview->LastFailure() +
                     ": the writes before it were made, the rest were not");
    }
  }
  // The log entries and the directories come right after the commit, before
  // any line is released: a line that says a change was made is never seen
  // before its entry is written, and a program killed while it prints
  // leaves no stored change of the group without its entry.
  // A dry run makes no directory and writes no log entry.
  if (stored && !dryRun) {
    for (const Outcome& outcome : outcomes_) {
      const std::string& directory = outcome.report.directory;
      std::string why;
      if (!directory.empty() &&
          !MakeDirectoryOrSay(directory.c_str(),
                              outcome.report.sayDirectory ? &why : nullptr) &&
          !why.empty()) {
        // The account is stored; its directory is not there. Standard
        // output stays as it was; the reason goes to standard error and
        // the log entry says there is no directory.
        WriteErrorLine("user directory " + directory + " was not made: " +
                       why);
        session_.log().Write(ChangeLog::WithoutDirectory(
            outcome.report.logEntry, directory.c_str(), why));
        continue;
      }
      session_.log().Write(outcome.report.logEntry);
    }
  }
  size_t from = 0;
  for (const Outcome& outcome : outcomes_) {
    output.Bytes(held_.data() + from, outcome.at - from);
    from = outcome.at;
    const Report& report = outcome.report;
    if (report.stored.empty() && report.failed.empty()) continue;  // a log entry
    if (thrownAway) {
      ++notStored_;
      output.Bytes(outcome.notStored.data(), outcome.notStored.size());
      continue;
    }
    if (!stored) {
      ++notStored_;
      output.Bytes(report.failed.data(), report.failed.size());
      continue;
    }
    ++stored_;
    output.Bytes(report.stored.data(), report.stored.size());
  }
  output.Bytes(held_.data() + from, held_.size() - from);
  held_.clear();
  outcomes_.clear();
  if (thrownAway) {
    output.Text("ERR: atomic: " +
                (failedAt_.empty() ? std::string("a change") : failedAt_) +
                " failed; nothing was stored\n");
    failureNoted_ = false;
    failedAt_.clear();
  }
  // Each group's answers reach a reader at once, also through a pipe.
  output.Flush();
  if (pace_ == GroupPace::kGrouped && changes_ > 0) {
    limit_ = std::min(limit_ * 2, kMaxGroupChanges);
  }
}
