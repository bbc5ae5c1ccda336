/*
 * Checks scanned records against things outside their own bytes: the groups their references name
 * and the classes a program declares. For references, each attribute value is walked down to its
 * nested items, the group name is resolved to a summary, and the offset is searched among that
 * summary's live offsets. Summaries of other groups are cached by file across the calls that share
 * one ReferencedGroups, and lookups by name are cached for one checked file. Mismatches are
 * appended to the caller's finding list.
 */
#include "group_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unordered_map>

#include "group_directory.h"

namespace kivp_tool {

namespace fs = std::filesystem;

GroupSummary SummaryOf(const ScannedGroup& group) {
  GroupSummary summary;
  summary.format = group.format;
  summary.tableRead = group.tableRead;
  for (const ScannedEntry& entry : group.entries) {
    if (entry.live()) summary.liveOffsets.push_back(entry.num);
  }
  // ReferenceProblem uses a binary search on these offsets, which needs them in ascending order.
  std::sort(summary.liveOffsets.begin(), summary.liveOffsets.end());
  return summary;
}

const GroupSummary& ReferencedGroups::Get(const std::string& path) {
  std::error_code code;
  fs::path canonical = fs::weakly_canonical(path, code);
  // Resolving the path lets different spellings of one file, such as a/../g and g, share an entry.
  // If resolving fails, the path as given is the key.
  std::string key = code ? path : canonical.string();
  auto found = summaries_.find(key);
  if (found != summaries_.end()) return found->second;
  GroupSummary summary;
  std::optional<std::string> bytes = ReadGroupFileBytes(path, &summary.error, true);
  if (bytes) summary = SummaryOf(ScanGroupTable(*bytes));
  // A failed read is stored too, with its error, and is not tried again. Elements of a std::map
  // stay in place when others are added, so callers may keep pointers to the result.
  return summaries_.emplace(key, std::move(summary)).first->second;
}

namespace {

void ForEachReference(const ScannedValue& value, const std::function<void(const std::string&)>& f) {
  if (value.kind == tk_objref && value.referenceTag == kivp_reference_tags::kPersistentTag)
    f(value.text);
  // References can sit at any depth inside a value, so nested items are searched the same way.
  for (const ScannedValue& item : value.items) ForEachReference(item, f);
}

// The group a reference names: its file's summary, or why it has none.
struct NamedGroup {
  const GroupSummary* summary = nullptr;
  std::string problem;
};

// Where the references of one file lead, each group name looked up once.
class ReferenceTargets {
 public:
  // Only references to path and self are kept, so both must outlive this object.
  ReferenceTargets(const std::string& path, const GroupSummary& self, ReferencedGroups* others)
      : path_(path), self_(self), others_(others) {}

  const NamedGroup& Of(const std::string& groupName) {
    auto found = named_.find(groupName);
    if (found != named_.end()) return found->second;
    return named_.emplace(groupName, Look(groupName)).first->second;
  }

 private:
  // There are three outcomes: a summary, a problem text, or neither, which means that the
  // reference is not followed.
  NamedGroup Look(const std::string& groupName) {
    if (groupName == "$RELATIVE") return {&self_, ""};
    if (others_ == nullptr) return {};
    std::string why;
    std::optional<std::string> named = PathOfGroupName(groupName, &why);
    if (!named) return {nullptr, fmt::format("names a group that cannot be expanded: {}", why)};
    std::error_code code;
    std::string target = *named;
    if (!fs::exists(target, code)) {
      // For a file /data/a and an expanded name old/b that does not exist, this tries /data/b,
      // which serves groups moved together into another directory.
      target = (fs::path(path_).parent_path() / fs::path(*named).filename()).string();
    }
    if (!fs::exists(target, code)) {
      return {nullptr, fmt::format("names the group {}, which does not exist", groupName)};
    }
    const GroupSummary& summary = others_->Get(target);
    if (!summary.error.empty()) {
      return {nullptr, fmt::format("names an unreadable group: {}", summary.error)};
    }
    return {&summary, ""};
  }

  const std::string& path_;
  const GroupSummary& self_;
  ReferencedGroups* others_;
  std::unordered_map<std::string, NamedGroup> named_;
};

std::optional<std::string> ReferenceProblem(const std::string& id, ReferenceTargets* targets) {
  size_t first = id.find(':');
  size_t last = id.rfind(':');
  std::string manager = id.substr(0, first);
  std::string groupName = id.substr(first + 1, last - first - 1);
  const NamedGroup& named = targets->Of(groupName);
  if (named.summary == nullptr) {
    if (named.problem.empty()) return std::nullopt;  // not followed
    return fmt::format("the reference {} {}", id, named.problem);
  }
  const GroupSummary& scanned = *named.summary;
  if (scanned.format == GroupFormat::kEmpty || !scanned.tableRead) {
    return fmt::format("the reference {} names the group {}, which is {}", id, groupName,
                       scanned.format == GroupFormat::kEmpty ? "empty" : "damaged");
  }
  GroupFormat format = manager == "KIVPAscii"    ? GroupFormat::kText
                       : manager == "KIVPBinary" ? GroupFormat::kBinary
                                                 : GroupFormat::kForeign;
  // A manager name other than the two known ones maps to kForeign, and then the format is not
  // compared.
  if (format != GroupFormat::kForeign && format != scanned.format) {
    return fmt::format("the reference {} names a {} group; the file is {}", id, FormatName(format),
                       FormatName(scanned.format));
  }
  int32_t offset = std::atoi(id.c_str() + last + 1);
  // Deleted entries are not in liveOffsets, so a reference to one is reported like an offset that
  // never existed.
  if (std::binary_search(scanned.liveOffsets.begin(), scanned.liveOffsets.end(), offset)) {
    return std::nullopt;
  }
  return fmt::format("the reference {} names offset {}, which its group does not hold", id, offset);
}

}  // namespace

void CheckReferences(const std::string& path, const ScannedGroup& group, ReferencedGroups* others,
                     FindingList* findings) {
  GroupSummary self = SummaryOf(group);
  ReferenceTargets targets(path, self, others);
  for (const ScannedRecord& record : group.records) {
    for (const ScannedAttribute& attribute : record.attributes) {
      ForEachReference(attribute.value, [&](const std::string& id) {
        if (auto problem = ReferenceProblem(id, &targets)) {
          // A nested reference is reported at the position of the attribute that contains it.
          findings->Add({attribute.offset, "reference", *problem});
        }
      });
    }
  }
}

void CheckClasses(const ScannedGroup& group, const ScannedRecord& record,
                  const ClassDescriptions& classes, FindingList* findings) {
  const ScannedEntry& entry = group.entries[record.entryIndex];
  auto described = classes.find(record.className);
  if (described == classes.end()) {
    findings->Add(
        {entry.start, "class",
         fmt::format("offset {}: the class {} is not described", entry.num, record.className)});
    // Without a description there is nothing to compare the attributes with, so such a record
    // yields just this one finding.
    return;
  }
  // The loop follows the record, not the description: a declared attribute that the record lacks
  // is not reported here.
  for (const ScannedAttribute& attribute : record.attributes) {
    auto type = described->second.find(attribute.name);
    std::optional<std::string> why;
    if (type == described->second.end()) {
      why = fmt::format("{} has no attribute {}", record.className, attribute.name);
    } else {
      why = CheckValue(type->second, attribute.value);
    }
    if (why) {
      findings->Add({attribute.offset, "class",
                     fmt::format("offset {}: {}: {}", entry.num, attribute.name, *why)});
    }
  }
}

}  // namespace kivp_tool
