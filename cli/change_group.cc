// Groups of changes: the transaction and savepoints of a group, its limits,
// and the output it holds back until its changes are stored.
#include "cli/change_group.h"

#include <algorithm>
#include <utility>

#include "cli/change_log.h"
#include "cli/session.h"
#include "config/host_config.h"
#include "platform/error_line.h"
#include "platform/registry.h"
#include "platform/system.h"

ChangeGroup::ChangeGroup(Session& session, GroupPace pace)
    : session_(session), pace_(pace), previous_(session.group_) {
  session_.group_ = this;
}

ChangeGroup::~ChangeGroup() {
  End();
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
    // Its lines take their form now, while the change is the output's
    // subject (JSON output); End writes them as they are.
    if (session_.output().json()) {
      report.stored = session_.output().Formed(report.stored);
      report.failed = session_.output().Formed(report.failed);
    }
    outcomes_.push_back(Outcome{held_.size(), std::move(report)});
  } else {
    ++notStored_;
    session_.output().Text(report.failed);
  }
  ++changes_;
  if (changes_ >= limit_) End();
}

void ChangeGroup::EndIfDue() {
  if (!open_) return;
  if (changes_ >= limit_ || MillisecondsLeft() == 0) End();
}

int ChangeGroup::MillisecondsLeft() const {
  if (!open_) return -1;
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
  return std::move(keptHost_);
}

void ChangeGroup::KeepHost(const std::string& name,
                           std::unique_ptr<HostConfig> host,
                           unsigned long readAtEnds) {
  if (readAtEnds != ends_ || !HoldsStore()) return;
  keptHostName_ = name;
  keptHost_ = std::move(host);
}

void ChangeGroup::End() {
  if (!open_) return;
  open_ = false;
  ++ends_;
  locked_ = false;
  keptHost_.reset();
  OperationOutput& output = session_.output();
  output.Hold(nullptr);
  bool stored = true;
  if (transaction_) {
    // A failed group is thrown away with its transaction.
    stored = !failed_ && transaction_->Commit() == kRegSuccess;
    transaction_.reset();
  }
  // The log entries and the directories come right after the commit, before
  // any line is released: a line that says a change was made is never seen
  // before its entry is written, and a program killed while it prints
  // leaves no stored change of the group without its entry.
  if (stored) {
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
  // Each group's answers reach a reader at once, also through a pipe.
  output.Flush();
  if (pace_ == GroupPace::kGrouped && changes_ > 0) {
    limit_ = std::min(limit_ * 2, kMaxGroupChanges);
  }
}
