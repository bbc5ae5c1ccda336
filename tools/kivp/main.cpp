// kivp: list, inspect, verify, compact and sweep the group files of a persistence
// directory. docs/cli.md describes every command, the JSON output and the exit codes.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <new>

#include "commands.h"
#include "group_directory.h"
#include "kivp_version.h"

namespace {

int Run(int argc, char** argv) {
  using namespace kivp_tool;
  CLI::App app{"kivp: list, inspect, verify, compact and sweep kivp group files"};
  app.set_version_flag("--version", std::string("kivp ") + kKivpToolVersion);
  // Exactly one command has to be given. This lets the commands share target and directory, and
  // lets the last line of this function fall to get without a test.
  app.require_subcommand(1);
  // The parser keeps references to these variables and fills them in parse(), so they have to live
  // until then; a variable for a new option belongs here too, not inside a lambda.
  CommonOptions options;
  std::string target;
  std::string directory;
  bool dryRun = false;

  auto common = [&](CLI::App* command, bool withClasses) {
    command->add_flag("--json", options.json, "print one JSON document (docs/cli.md)");
    command->add_flag("-q,--quiet", options.quiet, "no progress bar");
    // A path that is no existing file fails in parse(), before a command runs.
    if (withClasses) {
      command
          ->add_option("--classes", options.classesPath,
                       "JSON description of the classes' attributes and types, as "
                       "kivp::write_class_description writes it")
          ->check(CLI::ExistingFile);
    }
  };
  CLI::App* ls = app.add_subcommand("ls", "list the group files of a persistence directory");
  ls->add_option("DIR", directory, "the directory (default: KIVP_PERSIST, else .)");
  common(ls, false);
  CLI::App* show = app.add_subcommand("show", "print a group file's header, TOC and records");
  show->add_option("TARGET", target, "a group file or an id string")->required();
  common(show, true);
  CLI::App* verify = app.add_subcommand("verify", "check group files against every rule");
  verify->add_option("TARGET", target, "a group file or a directory")->required();
  common(verify, true);
  verify->add_flag("--references", options.references,
                   "also check each reference into another group against that group's file "
                   "(read once, confined as KIVP_CONFINE confines the library)");
  CLI::App* compact = app.add_subcommand("compact", "rewrite group files without dead bytes");
  compact->add_option("TARGET", target, "a group file or a directory")->required();
  common(compact, false);
  CLI::App* sweep = app.add_subcommand("sweep", "remove replacement files left by killed rewrites");
  sweep->add_option("DIR", directory, "the directory (default: KIVP_PERSIST, else .)");
  sweep->add_flag("--dry-run", dryRun, "only say what would be removed");
  common(sweep, false);
  CLI::App* get = app.add_subcommand("get", "print one object by its id string");
  get->add_option("ID", target, "the object's id string")->required();
  common(get, true);
#ifdef KIVP_TOOL_COPY
  std::string destination;
  CLI::App* copy = app.add_subcommand(
      "copy",
      "copy a group between a binary group file and the database (pg:GROUP) or the pool "
      "(rados:GROUP)");
  copy->add_option("SOURCE", target, "a binary group file, pg:GROUP or rados:GROUP")->required();
  copy->add_option("DEST", destination, "a new group file, pg:GROUP or rados:GROUP")->required();
  common(copy, false);
#endif
#ifdef KIVP_TOOL_POSTGRES
  CLI::App* migrate = app.add_subcommand(
      "migrate", "bring the database's kivp schema to this version (as a role that may)");
  common(migrate, false);
#endif

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 throws for --help and --version too, with code 0, and exit() prints their text. Its
    // separate codes for real mistakes are folded into one: a missing TARGET gives 106 there and
    // becomes kExitCannotRun.
    int code = app.exit(e);
    return code == 0 ? kExitSuccess : kExitCannotRun;
  }
  // directory is also empty for a command that takes no DIR, so the next line exports a directory
  // whichever command runs.
  if (directory.empty()) directory = PersistenceDirectory();
  // Both exports come before the dispatch, because changing the environment while another thread
  // reads it is a data race. target is passed as typed, so an id string gets here as well as a
  // path.
  ExportStoreVariable(directory);
  if (!target.empty()) ExportStoreVariable(target);
  // A subcommand converts to true when it was parsed. At most one of these tests holds, so their
  // order does not matter.
  if (*ls) return RunList(options, directory);
  if (*show) return RunShow(options, target);
  if (*verify) return RunVerify(options, target);
  if (*compact) return RunCompact(options, target);
  if (*sweep) return RunSweep(options, directory, dryRun);
#ifdef KIVP_TOOL_COPY
  if (*copy) return RunCopy(options, target, destination);
#endif
#ifdef KIVP_TOOL_POSTGRES
  if (*migrate) return RunMigrate(options);
#endif
  return RunGet(options, target);
}

}  // namespace

// What a command holds grows with the files it reads, never without bound; a file too
// large for the memory there is, or any other failure thrown, ends the command as one
// that could not run.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // What is still buffered for stdout goes out first, so the message follows it when both
    // streams reach one terminal; the leading line feed ends a line left half written. bad_alloc
    // has the first handler because it is itself a std::exception, which the second would catch.
    std::fflush(stdout);
    std::fputs("\nkivp: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "\nkivp: %s\n", e.what());
  }
  return kivp_tool::kExitCannotRun;
}
