// A dry run's lines of the values each change would write.
#include "cli/preview_lines.h"

#include <cinttypes>
#include <cstdio>

#include "cli/json_lines.h"
#include "platform/text.h"

namespace {

// The value that holds an account's password (its stored form).
constexpr char kPasswordValue[] = "Password";

// Room for "hex:" and three characters a byte of a value shown in hex.
constexpr size_t kHexByteSize = 4;

// A stored form as the lines show it (texts without their quotes when
// `quoted` is false).
std::string Shown(uint32_t type, const std::string& data, bool quoted) {
  // Stored text carries a closing NUL, and one is taken off: the five bytes "Anna\0" show as
  // "Anna". Empty data shows as an empty text, not as "(none)".
  if ((type == kRegSz || type == kRegExpandSz)) {
    std::string text = data;
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return quoted ? "\"" + text + "\"" : text;
  }
  // A number whose data is not exactly four bytes falls through to the hex form, so the reads
  // below stay within the data.
  if (type == kRegDword && data.size() == 4) {
    // The lowest byte comes first. Going through unsigned char keeps a byte of 0x80 or more from
    // being sign-extended: 00 02 00 80 gives 2147484160.
    const uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(data[0])) |
                       static_cast<uint32_t>(static_cast<unsigned char>(data[1])) << 8 |
                       static_cast<uint32_t>(static_cast<unsigned char>(data[2])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(data[3])) << 24;
    return std::to_string(n);
  }
  std::string hex = "hex:";
  for (size_t i = 0; i < data.size(); ++i) {
    // Exactly fits ",ff" and its NUL; the first byte has no comma, so 01 ff becomes "hex:01,ff".
    char byte[kHexByteSize];
    std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : ",%02x",
                  static_cast<unsigned>(static_cast<unsigned char>(data[i])));
    hex += byte;
  }
  return hex;
}

}  // namespace

std::vector<ValueChange> ValueChangesOf(const std::vector<HeldChange>& held,
                                        size_t from) {
  std::vector<ValueChange> changes;
  for (size_t i = from; i < held.size(); ++i) {
    const HeldChange& h = held[i];
    if (h.kind != HeldChange::Kind::kSetValue &&
        h.kind != HeldChange::Kind::kDeleteValue) {
      continue;
    }
    // Points into `changes` and is looked up anew for each write, because emplace_back may move
    // the elements.
    ValueChange* change = nullptr;
    for (ValueChange& c : changes) {
      // Names match without regard to case, so "ftpmaxspace" joins an earlier "FtpMaxSpace" and
      // the first spelling is the one shown.
      if (EqualsNoCase(c.name.c_str(), h.value.c_str())) change = &c;
    }
    if (change == nullptr) {
      changes.emplace_back();
      change = &changes.back();
      change->name = h.value;
      change->secret = EqualsNoCase(h.value.c_str(), kPasswordValue);
      // The old side comes from the first write only; a later write's old form is just what an
      // earlier one left.
      change->hadOld = h.hadOld;
      change->oldType = h.oldType;
      change->oldData = h.oldData;
    }
    // Each write replaces the new side, so the last one wins; a delete after a set leaves no new
    // form.
    change->hasNew = h.kind == HeldChange::Kind::kSetValue;
    change->newType = h.newType;
    change->newData = change->hasNew ? h.newData : std::string();
  }
  std::vector<ValueChange> kept;
  for (ValueChange& c : changes) {
    // Absent on both sides also counts as unchanged, as when a value is created and then deleted.
    // Going 4 -> 10 -> 4 is dropped too.
    const bool same = c.hadOld == c.hasNew &&
                      (!c.hasNew || (c.oldType == c.newType &&
                                     c.oldData == c.newData));
    if (!same) kept.push_back(std::move(c));
  }
  return kept;
}

std::string PreviewLines(const std::vector<ValueChange>& changes) {
  std::string lines;
  for (const ValueChange& c : changes) {
    lines += "  " + c.name + ": ";
    // Tested before either form is formatted, so a password that is added or removed also reads
    // "changed".
    if (c.secret) {
      lines += "changed\n";
      continue;
    }
    lines += c.hadOld ? Shown(c.oldType, c.oldData, true) : "(none)";
    lines += " -> ";
    lines += c.hasNew ? Shown(c.newType, c.newData, true) : "(none)";
    lines += "\n";
  }
  return lines;
}

std::string WithJsonChanges(const std::string& object,
                            const std::vector<ValueChange>& changes) {
  // The last brace closes the outer object, since only the line end follows it. The leading comma
  // of the new member relies on the object already having one: {"a":1} becomes
  // {"a":1,"changes":[...]}.
  const size_t end = object.rfind('}');
  if (end == std::string::npos) return object;
  std::string member = ",\"changes\":[";
  for (size_t i = 0; i < changes.size(); ++i) {
    const ValueChange& c = changes[i];
    if (i > 0) member += ",";
    member += "{";
    AppendJsonText(&member, "value", c.name.data(), c.name.size());
    if (c.secret) {
      member += ",\"changed\":true";
    } else {
      // A missing side is left out of the JSON rather than written as "(none)".
      if (c.hadOld) {
        const std::string old = Shown(c.oldType, c.oldData, false);
        member += ",";
        AppendJsonText(&member, "old", old.data(), old.size());
      }
      if (c.hasNew) {
        const std::string now = Shown(c.newType, c.newData, false);
        member += ",";
        AppendJsonText(&member, "new", now.data(), now.size());
      }
    }
    member += "}";
  }
  member += "]";
  return object.substr(0, end) + member + object.substr(end);
}
