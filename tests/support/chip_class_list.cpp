// Lists every class a script in the chip program can name, from the type
// environment itself, and checks docs/classes.md against that list.
//
// The tool loads the engine's modules as the chip program does (its two
// host modules, the recorder's VCR and the framework's integration class,
// provided the same way), then walks the global namespace once every module
// has loaded: each class with its parent and the signatures of the members
// it declares itself (not those it inherits), the class of arrays ("@array",
// whose members every array has), each former name the environment maps to
// a class, and each global value.
//
//   chip_class_list                       prints the list
//   chip_class_list --check <classes.md>  compares the document with it
//   chip_class_list --check-fails <classes.md>
//                                         the check's own check: the document
//                                         passes, and a member, class, parent,
//                                         former name or global value taken
//                                         away or made up is reported
//
// The list's lines:
//   class <Name> : <Parent>
//     <signature>               one per member variable or function overload
//   former <old name> -> <Name>
//   global <type> <name>
// A signature is `[static ]<type> <name>` for a variable and
// `[static ]<type> <name>(<type>, ...)` for a function, types as a script
// writes them ("float[]", "UGen").
//
// The document's lines the check reads (everything else is prose):
//   ### <Name>                           a class (the heading of its entry)
//   Parent: `<Parent>`                   the first such line after a heading
//   - `<signature>` ...                  a member of the class above it; more
//                                        signatures may follow on the line,
//                                        each in backticks, separated by ", "
//   Former names: `<old>`, `<old>`       the class's former names
//   - global `<type> <name>` ...         a global value (anywhere)
//   - not a class: `<Name>` ...          a name that must NOT be a class
//                                        (a name a user may guess; the line
//                                        says which class to use instead)
//     Former names: `<old>`              on the next line: former names the
//                                        environment maps to that name
// The check fails, naming each difference, when a class, member, former
// name or global value is missing from the document or the document names
// one that does not exist, or gives a class the wrong parent.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "chip/driver/chip_compile.h"
#include "chip/types/chip_import.h"
#include "chip/types/chip_type.h"
#include "recorder/FluvaneRecorderHost.h"
#include "text_lines.h"
#include "vxu/vxign_lang.h"

namespace {

struct ClassEntry {
  std::string parent;
  std::set<std::string> members;
};

struct Listing {
  std::map<std::string, ClassEntry> classes;
  std::map<std::string, std::string> former;  // old name -> class
  std::set<std::string> globals;              // "<type> <name>"
};

// Names no script can write: hidden members ("@data") and the internal
// names of functions ("name@0@Class", one per overload).
bool hidden(const std::string& name) {
  return name.empty() || name.find('@') != std::string::npos;
}

// Every entry of a scope, with the name a script writes for it (its key):
// the outermost level and the names pending commit.
template <typename T>
std::vector<std::pair<std::string, Chip_VM_Object*>> entries(const Chip_Scope<T>& scope) {
  std::vector<std::pair<std::string, Chip_VM_Object*>> out;
  for (const auto* level : scope.scope) {
    for (const auto& [key, obj] : *level) out.emplace_back(S_name(key), obj);
  }
  for (const auto& [key, obj] : scope.commit_map) out.emplace_back(S_name(key), obj);
  return out;
}

std::string function_signature(Chip_Func* func, const std::string& name) {
  a_Func_Def def = func->def;
  std::string text = def->static_decl == ae_key_static ? "static " : "";
  text += def->ret_type ? def->ret_type->display_name() : std::string("?");
  text += " ";
  text += name;
  text += "(";
  for (a_Arg_List arg = def->arg_list; arg; arg = arg->next) {
    if (arg != def->arg_list) text += ", ";
    text += arg->type ? arg->type->display_name() : std::string("?");
  }
  text += ")";
  return text;
}

void list_class(Chip_Type* type, ClassEntry& entry) {
  entry.parent = type->parent ? type->parent->name : "";
  Chip_Namespace* info = type->info;
  if (!info) return;
  for (const auto& [name, obj] : entries(info->value)) {
    auto* value = static_cast<Chip_Value*>(obj);
    if (!value || !value->type || hidden(name) || value->func_ref || isfunc(value->type)) continue;
    std::string text = value->is_static ? "static " : "";
    entry.members.insert(text + value->type->display_name() + " " + name);
  }
  for (const auto& [name, obj] : entries(info->func)) {
    if (hidden(name)) continue;
    for (auto* func = static_cast<Chip_Func*>(obj); func; func = func->next) {
      if (func->def) entry.members.insert(function_signature(func, name));
    }
  }
}

bool make_listing(Chip_Env* env, Listing& out) {
  Chip_Namespace* global = env->global();
  for (const auto& [name, obj] : entries(global->type)) {
    auto* type = static_cast<Chip_Type*>(obj);
    if (!type || hidden(name) || !type->info) continue;
    if (!type_engine_complete_class(type)) return false;
    list_class(type, out.classes[name]);
  }
  // The class of every array: a script never writes its name, but calls its
  // members on any array.
  if (!type_engine_complete_class(&t_array)) return false;
  list_class(&t_array, out.classes[t_array.name]);
  for (const auto& [former, latter] : env->deprecated) out.former[former] = latter;
  // The classes' own names are values too (of type Class): they are listed
  // as classes.
  for (const auto& [name, obj] : entries(global->value)) {
    auto* value = static_cast<Chip_Value*>(obj);
    if (!value || !value->type || hidden(name) || value->type->name == t_class.name) continue;
    out.globals.insert(value->type->display_name() + " " + name);
  }
  return true;
}

void print_listing(const Listing& listing) {
  for (const auto& [name, entry] : listing.classes) {
    std::cout << "class " << name << " : " << entry.parent << "\n";
    for (const std::string& member : entry.members) std::cout << "  " << member << "\n";
  }
  for (const auto& [former, latter] : listing.former) {
    std::cout << "former " << former << " -> " << latter << "\n";
  }
  for (const std::string& global : listing.globals) std::cout << "global " << global << "\n";
}

// ---------------------------------------------------------------------------
// The document

struct Document {
  Listing listing;
  std::set<std::string> not_classes;
  std::vector<std::string> errors;  // malformed lines
};

bool starts_with(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The backticked items of text from `at`, separated by ", ": stops at the
// first text that is not one.
std::vector<std::string> ticked(const std::string& text, size_t at) {
  std::vector<std::string> items;
  for (;;) {
    if (at >= text.size() || text[at] != '`') break;
    size_t end = text.find('`', at + 1);
    if (end == std::string::npos) break;
    items.push_back(text.substr(at + 1, end - at - 1));
    at = end + 1;
    if (text.compare(at, 2, ", ") != 0) break;
    at += 2;
  }
  return items;
}

Document read_document(const std::string& path, const std::string& text) {
  Document doc;
  std::istringstream in(text);
  std::string line;
  std::string current;    // the class whose entry the lines belong to
  std::string not_class;  // the name of the "not a class" line just read
  bool parent_seen = false;
  int number = 0;
  bool fenced = false;
  while (std::getline(in, line)) {
    number++;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (starts_with(line, "```")) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    if (starts_with(line, "#")) {
      current.clear();
      not_class.clear();
      parent_seen = false;
      if (!starts_with(line, "### ")) continue;
      std::string name = line.substr(4);
      if (name.find_first_of(" `") != std::string::npos) {
        doc.errors.push_back(where + "a class heading holds one bare name: " + line);
        continue;
      }
      if (doc.listing.classes.count(name)) {
        doc.errors.push_back(where + "class " + name + " has a second entry");
      }
      current = name;
      doc.listing.classes[name];
      continue;
    }
    if (starts_with(line, "- global ")) {
      for (const std::string& item : ticked(line, 9)) doc.listing.globals.insert(item);
      continue;
    }
    if (starts_with(line, "- not a class: ")) {
      current.clear();
      not_class.clear();
      for (const std::string& item : ticked(line, 15)) {
        doc.not_classes.insert(item);
        not_class = item;
      }
      continue;
    }
    // A former name the environment still maps to a class that does not
    // exist, under the "not a class" line of that name.
    if (!not_class.empty() && starts_with(line, "  Former names: ")) {
      for (const std::string& item : ticked(line, 16)) doc.listing.former[item] = not_class;
      continue;
    }
    not_class.clear();
    if (current.empty()) continue;
    ClassEntry& entry = doc.listing.classes[current];
    if (starts_with(line, "Parent: ") && !parent_seen) {
      std::vector<std::string> items = ticked(line, 8);
      if (items.size() != 1) {
        doc.errors.push_back(where + "'Parent:' names one class in backticks");
      } else {
        entry.parent = items[0];
      }
      parent_seen = true;
      continue;
    }
    if (starts_with(line, "Former names: ")) {
      for (const std::string& item : ticked(line, 14)) {
        if (doc.listing.former.count(item)) {
          doc.errors.push_back(where + "former name " + item + " appears twice");
        }
        doc.listing.former[item] = current;
      }
      continue;
    }
    if (starts_with(line, "- `")) {
      std::vector<std::string> items = ticked(line, 2);
      for (const std::string& item : items) {
        if (!entry.members.insert(item).second) {
          doc.errors.push_back(where + current + ": `" + item + "` appears twice");
        }
      }
    }
  }
  return doc;
}

// Reports what one side has that the other lacks; the number of differences.
template <typename Set>
int compare_sets(const Set& actual, const Set& documented, const std::string& what) {
  int differences = 0;
  for (const auto& item : actual) {
    if (!documented.count(item)) {
      std::cout << "missing from the document: " << what << item << "\n";
      differences++;
    }
  }
  for (const auto& item : documented) {
    if (!actual.count(item)) {
      std::cout << "named in the document but not in the engine: " << what << item << "\n";
      differences++;
    }
  }
  return differences;
}

// Compares the document's text with the engine's list, printing each
// difference; the number of differences.
int differences_in(const Listing& actual, const std::string& path, const std::string& text) {
  Document doc = read_document(path, text);
  int differences = 0;
  for (const std::string& error : doc.errors) {
    std::cout << error << "\n";
    differences++;
  }
  std::set<std::string> actual_names, documented_names;
  for (const auto& entry : actual.classes) actual_names.insert(entry.first);
  for (const auto& entry : doc.listing.classes) documented_names.insert(entry.first);
  differences += compare_sets(actual_names, documented_names, "class ");
  for (const auto& [name, entry] : actual.classes) {
    auto found = doc.listing.classes.find(name);
    if (found == doc.listing.classes.end()) continue;
    const ClassEntry& documented = found->second;
    if (documented.parent != entry.parent) {
      std::cout << "class " << name << ": the parent is `" << entry.parent
                << "`, the document says `" << documented.parent << "`\n";
      differences++;
    }
    differences += compare_sets(entry.members, documented.members, name + ": ");
  }
  std::set<std::string> actual_former, documented_former;
  for (const auto& [former, latter] : actual.former) actual_former.insert(former + " -> " + latter);
  for (const auto& [former, latter] : doc.listing.former) {
    documented_former.insert(former + " -> " + latter);
  }
  differences += compare_sets(actual_former, documented_former, "former name ");
  differences += compare_sets(actual.globals, doc.listing.globals, "global ");
  for (const std::string& name : doc.not_classes) {
    if (actual.classes.count(name)) {
      std::cout << "`" << name << "` is listed as not a class, but the engine has it\n";
      differences++;
    }
  }
  return differences;
}

bool read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  text = out.str();
  return true;
}

int check(const Listing& actual, const std::string& path) {
  std::string text;
  if (!read_file(path, text)) {
    std::cout << "cannot read " << path << "\n";
    return 1;
  }
  int differences = differences_in(actual, path, text);
  if (differences) {
    std::cout << differences << " difference(s) between " << path
              << " and the engine's classes\n";
    return 1;
  }
  std::cout << path << " names every class, member, former name and global value, and no other ("
            << actual.classes.size() << " classes)\n";
  return 0;
}

// ---------------------------------------------------------------------------
// The check's own check: the document passes, and each of a few changes to
// it (a member, a class, a former name, a parent taken away or one made up)
// is reported as the difference it is.

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The index of the first line from `from` on starting with prefix, or
// lines.size().
size_t first_line(const std::vector<std::string>& lines, const char* prefix, size_t from = 0) {
  for (size_t i = from; i < lines.size(); i++) {
    if (starts_with(lines[i], prefix)) return i;
  }
  return lines.size();
}

// Runs the check on a changed document; true when it found differences
// and printed `expected` among them.
bool reports(const Listing& actual, const std::string& title, const std::vector<std::string>& lines,
             const std::string& expected) {
  std::ostringstream captured;
  std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
  int differences = differences_in(actual, title, join_lines(lines));
  std::cout.rdbuf(saved);
  bool ok = differences > 0 && captured.str().find(expected) != std::string::npos;
  std::cout << (ok ? "reported: " : "NOT REPORTED: ") << title << " (" << expected << ")\n";
  if (!ok) std::cout << captured.str();
  return ok;
}

int check_fails(const Listing& actual, const std::string& path) {
  std::string text;
  if (!read_file(path, text)) {
    std::cout << "cannot read " << path << "\n";
    return 1;
  }
  if (differences_in(actual, path, text) != 0) {
    std::cout << "the document itself differs from the engine; run --check first\n";
    return 1;
  }
  const std::vector<std::string> lines = split_lines(text);
  // The first class entry's lines (the prose before it may show the forms).
  const size_t heading = first_line(lines, "### ");
  const size_t member = first_line(lines, "- `", heading);
  const size_t parent = first_line(lines, "Parent: `", heading);
  const size_t former = first_line(lines, "Former names: `", heading);
  if (heading == lines.size() || member == lines.size() || parent == lines.size() ||
      former == lines.size()) {
    std::cout << "the document has no class heading, member, parent or former-name line\n";
    return 1;
  }
  // The class whose entry holds line i (i is at or after `heading`).
  auto owner = [&](size_t i) {
    while (i > heading && !starts_with(lines[i], "### ")) i--;
    return lines[i].substr(4);
  };
  const std::string first_class = lines[heading].substr(4);
  const std::vector<std::string> first_member = ticked(lines[member], 2);
  const std::vector<std::string> first_former = ticked(lines[former], 14);
  bool all = true;

  std::vector<std::string> changed = lines;
  changed.erase(changed.begin() + static_cast<long>(member));
  all &= reports(actual, "a member line removed", changed,
                 "missing from the document: " + owner(member) + ": " + first_member[0]);

  changed = lines;
  changed.insert(changed.begin() + static_cast<long>(heading) + 1, "- `float noSuchMember(float)`");
  all &= reports(actual, "a member made up", changed,
                 "named in the document but not in the engine: " + first_class +
                     ": float noSuchMember(float)");

  changed = lines;
  changed[heading] = "#### " + first_class;
  all &= reports(actual, "a class heading removed", changed,
                 "missing from the document: class " + first_class);

  changed = lines;
  changed.push_back("### NoSuchClass");
  changed.push_back("Parent: `Object`");
  all &= reports(actual, "a class made up", changed,
                 "named in the document but not in the engine: class NoSuchClass");

  changed = lines;
  changed[parent] = "Parent: `NoSuchParent`";
  all &= reports(actual, "a parent changed", changed,
                 "class " + owner(parent) + ": the parent is");

  changed = lines;
  changed.erase(changed.begin() + static_cast<long>(former));
  all &= reports(actual, "a former-name line removed", changed,
                 "missing from the document: former name " + first_former[0] + " -> " +
                     owner(former));

  changed = lines;
  changed.push_back("- not a class: `" + first_class + "`");
  all &= reports(actual, "a class listed as not a class", changed,
                 "`" + first_class + "` is listed as not a class");

  changed = lines;
  changed.push_back("- global `int noSuchGlobal`");
  all &= reports(actual, "a global value made up", changed,
                 "named in the document but not in the engine: global int noSuchGlobal");

  std::cout << (all ? "every change was reported\n" : "a change went unreported\n");
  return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode, document;
  if (argc == 3 && (std::strcmp(argv[1], "--check") == 0 ||
                    std::strcmp(argv[1], "--check-fails") == 0)) {
    mode = argv[1];
    document = argv[2];
  } else if (argc != 1) {
    std::cerr << "usage: chip_class_list [--check | --check-fails <classes.md>]\n";
    return 2;
  }
  // The chip program's host modules, in their places in the load order.
  installRecorderModule();
  chip_provide_module("VXIgn", vxign_query);

  Chip_Compiler compiler;
  if (!compiler.initialize(nullptr)) {
    std::cerr << "chip_class_list: the engine's modules did not load\n";
    return 2;
  }
  Listing listing;
  if (!make_listing(compiler.env, listing)) {
    std::cerr << "chip_class_list: a class's members did not enter\n";
    return 2;
  }
  int status = 0;
  if (mode.empty()) {
    print_listing(listing);
  } else if (mode == "--check") {
    status = check(listing, document);
  } else {
    status = check_fails(listing, document);
  }
  compiler.shutdown();
  return status;
}
