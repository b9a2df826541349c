// The options for scripts: long words recognised as whole arguments
// anywhere on the command line, as "--help" and "--version" are, and taken
// out of it before the classic scan reads the rest. In the classic scan a
// word beginning "--" is an unknown option, so no classic command line
// changes meaning; inside command files these words are not recognised
// (a line of a file stays what it always was).
#ifndef DOVRELIN_CLI_SCRIPT_OPTIONS_H_
#define DOVRELIN_CLI_SCRIPT_OPTIONS_H_

struct ScriptOptions {
  bool strict = false;         // --strict
  bool json = false;           // --json
  bool dryRun = false;         // --dry-run
  bool atomic = false;         // --atomic
  bool passwordStdin = false;  // --password-stdin
};

// Takes the script options out of argv[1] .. argv[*argc - 1]: the other
// arguments move down in their order and *argc counts what is left (argv
// stays terminated by a null pointer where it was). A word is taken only
// as a whole argument, in exactly this spelling.
ScriptOptions TakeScriptOptions(int* argc, char** argv);

// The script options argv[1] .. argv[argc - 1] hold, as TakeScriptOptions
// finds them, without taking them out: the program chooses the registry a
// run works through (a preview for "--dry-run") before the scan.
ScriptOptions ReadScriptOptions(int argc, char* const* argv);

#endif  // DOVRELIN_CLI_SCRIPT_OPTIONS_H_
