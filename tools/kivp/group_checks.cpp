#include "group_checks.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "group_directory.h"

namespace kivp_tool {

namespace fs = std::filesystem;

const ScannedGroup* GroupCache::Get(const std::string& path, std::string* error) {
  std::error_code code;
  fs::path canonical = fs::weakly_canonical(path, code);
  std::string key = code ? path : canonical.string();
  auto found = scans_.find(key);
  if (found == scans_.end()) {
    std::string reason;
    std::optional<std::string> bytes = ReadGroupFileBytes(path, &reason);
    std::optional<ScannedGroup> scan;
    if (bytes) scan = ScanGroupFile(*bytes);
    errors_[key] = reason;
    found = scans_.emplace(key, std::move(scan)).first;
  }
  *error = errors_[key];
  return found->second ? &*found->second : nullptr;
}

namespace {

void ForEachReference(const ScannedValue& value, const std::function<void(const std::string&)>& f) {
  if (value.kind == kKindObject && value.referenceTag == 'P') f(value.text);
  for (const ScannedValue& item : value.items) ForEachReference(item, f);
}

std::optional<std::string> ReferenceProblem(const std::string& path, const std::string& id,
                                            GroupCache* cache) {
  size_t first = id.find(':');
  size_t last = id.rfind(':');
  std::string manager = id.substr(0, first);
  std::string groupName = id.substr(first + 1, last - first - 1);
  int32_t offset = std::atoi(id.c_str() + last + 1);
  std::string target = path;
  if (groupName != "$RELATIVE") {
    std::optional<std::string> named = PathOfGroupName(groupName);
    if (!named) return fmt::format("the reference {} names a group that cannot be expanded", id);
    std::error_code code;
    target = *named;
    if (!fs::exists(target, code)) {
      target = (fs::path(path).parent_path() / fs::path(*named).filename()).string();
    }
    if (!fs::exists(target, code)) {
      return fmt::format("the reference {} names the group {}, which does not exist", id,
                         groupName);
    }
  }
  std::string error;
  const ScannedGroup* scanned = cache->Get(target, &error);
  if (scanned == nullptr)
    return fmt::format("the reference {} names an unreadable group: {}", id, error);
  if (scanned->format == GroupFormat::kEmpty || !scanned->tableRead) {
    return fmt::format("the reference {} names the group {}, which is {}", id, groupName,
                       scanned->format == GroupFormat::kEmpty ? "empty" : "damaged");
  }
  GroupFormat named = manager == "KIVPAscii"    ? GroupFormat::kText
                      : manager == "KIVPBinary" ? GroupFormat::kBinary
                                                : GroupFormat::kForeign;
  if (named != GroupFormat::kForeign && named != scanned->format) {
    return fmt::format("the reference {} names a {} group; the file is {}", id, FormatName(named),
                       FormatName(scanned->format));
  }
  for (const ScannedEntry& entry : scanned->entries) {
    if (entry.live() && entry.num == offset) return std::nullopt;
  }
  return fmt::format("the reference {} names offset {}, which its group does not hold", id, offset);
}

}  // namespace

std::vector<Finding> CheckReferences(const std::string& path, const ScannedGroup& group,
                                     GroupCache* cache) {
  std::vector<Finding> findings;
  for (const ScannedRecord& record : group.records) {
    for (const ScannedAttribute& attribute : record.attributes) {
      ForEachReference(attribute.value, [&](const std::string& id) {
        if (auto problem = ReferenceProblem(path, id, cache)) {
          findings.push_back({attribute.offset, "reference", *problem});
        }
      });
    }
  }
  return findings;
}

std::vector<Finding> CheckClasses(const ScannedGroup& group, const ClassDescriptions& classes) {
  std::vector<Finding> findings;
  for (const ScannedRecord& record : group.records) {
    const ScannedEntry& entry = group.entries[record.entryIndex];
    auto described = classes.find(record.className);
    if (described == classes.end()) {
      findings.push_back(
          {entry.start, "class",
           fmt::format("offset {}: the class {} is not described", entry.num, record.className)});
      continue;
    }
    for (const ScannedAttribute& attribute : record.attributes) {
      auto type = described->second.find(attribute.name);
      std::optional<std::string> why;
      if (type == described->second.end()) {
        why = fmt::format("{} has no attribute {}", record.className, attribute.name);
      } else {
        why = CheckValue(type->second, attribute.value);
      }
      if (why) {
        findings.push_back({attribute.offset, "class",
                            fmt::format("offset {}: {}: {}", entry.num, attribute.name, *why)});
      }
    }
  }
  return findings;
}

}  // namespace kivp_tool
