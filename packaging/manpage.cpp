// Writes a program's manual page from its own --help and --version, so that
// the page says what the program says and cannot drift from it. The build runs
// it for each installed program (cmake/install.cmake).
//
//   skumring_manpage PROGRAM SECTION DATE MANUAL OUT [SEE_ALSO...]
//
// The help is CLI11's: a description, usage lines, "Positionals:", "Options:"
// and "Subcommands:" lists, and a footer. Each subcommand's own --help gives
// a part of COMMANDS. In the footer, a line "Label: text" with a short label
// starts a section of that name ("Exit status: ..." makes EXIT STATUS), a line
// ending in ':' over indented "term  text" lines is a list section, and other
// lines are more of the description.

#include <array>
#include <cctype>
#include <cstdio>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

struct Item {
    std::string term, text;
};

struct Section {
    std::string title;               // empty: more of the description
    std::vector<std::string> prose;  // paragraphs
    std::vector<Item> items;
};

struct Help {
    std::vector<std::string> usage;
    std::string description;
    std::vector<Item> positionals, options, subcommands;
    std::vector<Section> footer;
};

bool run(const std::string& command, std::string* out)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return false;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
        out->append(buffer.data(), n);
    return pclose(pipe.release()) == 0;
}

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::size_t indent(const std::string& line) { return line.find_first_not_of(' '); }

std::string trim(const std::string& s)
{
    const std::size_t a = s.find_first_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

void append(std::string& to, const std::string& more)
{
    if (!to.empty() && !more.empty())
        to += ' ';
    to += more;
}

// "  term      text" (two spaces or more between), or "  term" with the text on
// the more deeply indented lines that follow.
Item split_item(const std::string& line)
{
    const std::string body = trim(line);
    const std::size_t gap = body.find("  ");
    if (gap == std::string::npos)
        return {body, ""};
    Item item{body.substr(0, gap), trim(body.substr(gap))};
    // A positional that takes several values: "NAME  ...   text".
    if (item.text.rfind("...", 0) == 0) {
        item.term += " ...";
        item.text = trim(item.text.substr(3));
    }
    return item;
}

Help parse(const std::string& text)
{
    Help help;
    const std::vector<std::string> lines = lines_of(text);
    std::size_t i = 0;
    std::string before_usage;
    for (; i < lines.size(); ++i) {
        if (lines[i].rfind("usage: ", 0) == 0 || lines[i].rfind("Usage: ", 0) == 0)
            break;
        append(before_usage, trim(lines[i]));
    }
    if (i < lines.size()) {
        help.usage.push_back(trim(lines[i].substr(7)));
        for (++i; i < lines.size() && !lines[i].empty() && indent(lines[i]) > 0; ++i)
            help.usage.push_back(trim(lines[i]));
    }
    help.description = before_usage;
    bool lists_seen = false;
    Section* section = nullptr;
    bool new_paragraph = true;
    for (; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::vector<Item>* list = line == "Positionals:"   ? &help.positionals
                                  : line == "Options:"     ? &help.options
                                  : line == "Subcommands:" ? &help.subcommands
                                                           : nullptr;
        if (list) {
            lists_seen = true;
            for (++i; i < lines.size() && !lines[i].empty(); ++i) {
                if (indent(lines[i]) > 2 && !list->empty())
                    append(list->back().text, trim(lines[i]));
                else
                    list->push_back(split_item(lines[i]));
            }
            continue;
        }
        if (line.empty()) {
            new_paragraph = true;
            continue;
        }
        if (!lists_seen) {  // the description, after the usage lines
            append(help.description, trim(line));
            continue;
        }
        static const std::regex labelled("^([A-Z][a-z]+(?: [a-z]+)?): (.*)$");
        std::smatch m;
        const bool list_heading = line.back() == ':' && i + 1 < lines.size() && indent(lines[i + 1]) == 2;
        if (list_heading || std::regex_match(line, m, labelled)) {
            std::string title = list_heading ? line.substr(0, line.size() - 1) : m[1].str();
            for (char& c : title)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            help.footer.push_back({title, {}, {}});
            section = &help.footer.back();
            if (list_heading) {
                for (++i; i < lines.size() && !lines[i].empty(); ++i)
                    section->items.push_back(split_item(lines[i]));
                new_paragraph = true;
            } else {
                std::string first = m[2].str();
                first[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
                section->prose.push_back(first);
                new_paragraph = false;
            }
            continue;
        }
        if (!section || (new_paragraph && !section->items.empty())) {
            help.footer.push_back({"", {}, {}});
            section = &help.footer.back();
            new_paragraph = true;
        }
        if (new_paragraph || section->prose.empty())
            section->prose.push_back(trim(line));
        else
            append(section->prose.back(), trim(line));
        new_paragraph = false;
    }
    return help;
}

// ---- roff ----

// Text for a roff text line: backslashes kept, the dashes that start an
// option ("-o", "--from") as minus signs, so that they can be searched for
// and copied; other dashes stay hyphens.
std::string escape(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\') {
            out += "\\e";
            continue;
        }
        if (c == '-' && (i == 0 || std::string(" ([{,=|/'\"").find(s[i - 1]) != std::string::npos)) {
            std::size_t j = i;
            while (j < s.size() && j < i + 2 && s[j] == '-')
                ++j;
            if (j < s.size() && std::isalnum(static_cast<unsigned char>(s[j]))) {
                for (; i < j; ++i)
                    out += "\\-";
                --i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// One roff line of text: a leading '.' or '\'' would be a request.
std::string text_line(const std::string& s)
{
    const std::string e = escape(s);
    return (!e.empty() && (e[0] == '.' || e[0] == '\'') ? "\\&" : "") + e + "\n";
}

enum class Kind { positional, option, key };

// A positional as an italic word; options ("-o,--output DIR") as bold names
// and an italic argument; keys ("Left, Right") bold.
std::string term(const std::string& t, Kind kind)
{
    if (kind == Kind::key)
        return "\\fB" + escape(t) + "\\fR";
    const std::size_t space = t.find(' ');
    const std::string first = t.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : trim(t.substr(space));
    if (kind == Kind::positional)
        return "\\fI" + escape(first) + "\\fR" + (rest.empty() ? "" : " " + escape(rest));
    std::string out;
    std::size_t start = 0;
    while (start <= first.size()) {
        std::size_t comma = first.find(',', start);
        if (comma == std::string::npos)
            comma = first.size();
        if (!out.empty())
            out += ", ";
        out += "\\fB" + escape(first.substr(start, comma - start)) + "\\fR";
        start = comma + 1;
    }
    return out + (rest.empty() ? "" : " \\fI" + escape(rest) + "\\fR");
}

void items(std::string& page, const std::vector<Item>& list, Kind kind, const std::set<std::string>& skip = {})
{
    for (const Item& item : list) {
        if (skip.count(item.term))
            continue;
        // CLI11 adds "Excludes: --other" to the term; it belongs to the text.
        std::string t = item.term, text = item.text;
        const std::size_t excludes = t.find(" Excludes: ");
        std::string note;
        if (excludes != std::string::npos) {
            note = ".br\n" + text_line(t.substr(excludes + 1));
            t = t.substr(0, excludes);
        }
        page += ".TP\n" + term(t, kind) + "\n" + text_line(text) + note;
    }
}

void prose(std::string& page, const std::vector<std::string>& paragraphs, bool first_needs_pp)
{
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i > 0 || first_needs_pp)
            page += ".PP\n";
        page += text_line(paragraphs[i]);
    }
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "skumring: a real-time show. It ..." -> "a real-time show", for NAME; and
// the description without the program's name in front, for DESCRIPTION.
std::string strip_name(const std::string& description, const std::string& name)
{
    std::string d = description;
    if (d.rfind(name + ": ", 0) == 0)
        d = d.substr(name.size() + 2);
    return d;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: skumring_manpage PROGRAM SECTION DATE MANUAL OUT [SEE_ALSO...]\n");
        return 2;
    }
    const std::string program = argv[1], section = argv[2], date = argv[3], manual = argv[4], out_path = argv[5];
    const std::string name = program.substr(program.find_last_of('/') + 1);
    std::string help_text, version_text;
    if (!run(quote(program) + " --help", &help_text) || !run(quote(program) + " --version", &version_text)) {
        std::fprintf(stderr, "skumring_manpage: %s --help or --version failed\n", program.c_str());
        return 1;
    }
    const Help help = parse(help_text);
    // The footer names the package and its version: "skumring 1.0.0" from "skumring-data 1.0.0 (git ...)".
    const std::vector<std::string> version_lines = lines_of(version_text);
    std::string version = version_lines.empty() ? "" : version_lines[0];
    const std::size_t number = version.find(' ');
    version = "skumring" + (number == std::string::npos
                                ? ""
                                : " " + version.substr(number + 1, version.find(' ', number + 1) - number - 1));
    if (help.usage.empty() || help.description.empty()) {
        std::fprintf(stderr, "skumring_manpage: %s --help has no usage or description\n", program.c_str());
        return 1;
    }

    std::string page;
    page += ".\\\" Made from the output of '" + name + " --help' and '" + name + " --version' by skumring_manpage.\n";
    page +=
        ".TH " + escape(upper(name)) + " " + section + " " + date + " \"" + escape(version) + "\" \"" + manual + "\"\n";
    // Left-aligned, without hyphenation: names like SKUMRING_SPEED stay whole.
    page += ".nh\n.ad l\n";
    std::string description = strip_name(help.description, name);
    std::string summary = description.substr(0, description.find(". "));
    if (!summary.empty() && summary.back() == '.')
        summary.pop_back();
    if (!summary.empty())
        summary[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(summary[0])));
    if (!description.empty())
        description[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(description[0])));
    page += ".SH NAME\n" + escape(name) + " \\- " + escape(summary) + "\n";

    page += ".SH SYNOPSIS\n.nf\n";
    for (const std::string& usage : help.usage) {
        const std::size_t space = usage.find(' ');
        page += "\\fB" + escape(usage.substr(0, space)) + "\\fR" +
                (space == std::string::npos ? "" : escape(usage.substr(space))) + "\n";
    }
    page += ".fi\n";

    page += ".SH DESCRIPTION\n" + text_line(description);
    for (const Section& s : help.footer)
        if (s.title.empty())
            prose(page, s.prose, true);

    if (!help.positionals.empty() || !help.options.empty()) {
        page += ".SH OPTIONS\n";
        items(page, help.positionals, Kind::positional);
        items(page, help.options, Kind::option);
    }

    if (!help.subcommands.empty()) {
        page += ".SH COMMANDS\n";
        std::set<std::string> shared;  // footer lines every command repeats
        for (const Section& s : help.footer)
            for (const std::string& p : s.prose)
                shared.insert(p);
        for (const Item& sub : help.subcommands) {
            std::string sub_text;
            if (!run(quote(program) + " " + quote(sub.term) + " --help", &sub_text)) {
                std::fprintf(stderr, "skumring_manpage: %s %s --help failed\n", program.c_str(), sub.term.c_str());
                return 1;
            }
            const Help h = parse(sub_text);
            std::string usage = h.usage.empty() ? sub.term : h.usage[0];
            if (usage.rfind(name + " ", 0) == 0)
                usage = usage.substr(name.size() + 1);
            page += ".SS " + escape(usage) + "\n" + text_line(h.description.empty() ? sub.text : h.description);
            items(page, h.positionals, Kind::positional);
            items(page, h.options, Kind::option, {"-h,--help"});
            for (const Section& s : h.footer)
                for (const std::string& p : s.prose)
                    if (!shared.count(p))
                        page += ".PP\n" + text_line((s.title.empty() ? "" : s.title + ": ") + p);
        }
    }

    for (const Section& s : help.footer) {
        if (s.title.empty())
            continue;
        page += ".SH " + escape(s.title) + "\n";
        prose(page, s.prose, false);
        items(page, s.items, Kind::key);
    }

    if (argc > 6) {
        page += ".SH SEE ALSO\n";
        for (int i = 6; i < argc; ++i) {
            const std::string ref = argv[i];
            const std::size_t paren = ref.find('(');
            page += ".BR " + escape(ref.substr(0, paren)) + " " + ref.substr(paren) + (i + 1 < argc ? "," : "") + "\n";
        }
    }

    FILE* f = std::fopen(out_path.c_str(), "wb");
    if (!f || std::fwrite(page.data(), 1, page.size(), f) != page.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "skumring_manpage: %s: cannot write\n", out_path.c_str());
        return 1;
    }
    return 0;
}
