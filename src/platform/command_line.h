// What every program's command line has in common (CLI11): the usage lines at
// the top of --help, --help on the standard output with exit status 0, and a
// bad command line told in one line plus a hint on the standard error, with
// exit status 2.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

// Help text: the program's own usage lines first, then what it does, the
// positionals, the options and the footer.
class CommandLineFormatter : public CLI::Formatter {
public:
    explicit CommandLineFormatter(std::string usage) : usage_(std::move(usage))
    {
        column_width(24);
        label("REQUIRED", "");
        label("TEXT", "");
    }
    std::string make_usage(const CLI::App* app, std::string name) const override
    {
        // Subcommands have no usage lines of their own: CLI11's.
        return app->get_parent() ? CLI::Formatter::make_usage(app, std::move(name)) : usage_ + "\n";
    }
    std::string make_description(const CLI::App* app) const override
    {
        return app->get_parent() ? CLI::Formatter::make_description(app) : "";
    }
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override
    {
        std::string text = CLI::Formatter::make_help(app, std::move(name), mode);
        if (!app->get_parent() && !app->get_description().empty())
            text.insert(usage_.size() + 1, "\n" + app->get_description() + "\n");
        if (text.empty() || text.back() != '\n')
            text += '\n';
        return text;
    }

private:
    std::string usage_;
};

// Sets the usage lines ("usage: prog ARGS\n       prog OTHER ARGS") and what
// the program does.
inline void command_line_describe(CLI::App& app, const std::string& usage, const std::string& description)
{
    app.description(description);
    app.formatter(std::make_shared<CommandLineFormatter>(usage));
}

// The one line for a bad command line: CLI11's message, or for words it did
// not expect which they were.
inline std::string command_line_error(const CLI::App& app, const CLI::ParseError& error)
{
    // An option nobody knows is the fault, whatever else is missing.
    if (!dynamic_cast<const CLI::ExtrasError*>(&error)) {
        for (const std::string& extra : app.remaining())
            if (extra.size() > 1 && extra[0] == '-')
                return "unknown option " + extra;
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
        // The innermost subcommand that was given holds what was left over.
        const CLI::App* at = &app;
        for (bool deeper = true; deeper;) {
            deeper = false;
            for (const CLI::App* sub : at->get_subcommands())
                if (sub->parsed()) {
                    at = sub;
                    deeper = true;
                    break;
                }
        }
        std::vector<std::string> extra = at->remaining();
        if (extra.empty())
            extra = app.remaining();
        if (!extra.empty()) {
            const std::string& first = extra.front();
            if (first.size() > 1 && first[0] == '-')
                return "unknown option " + first;
            return "unexpected argument " + first;
        }
    }
    return error.what();
}

// Parses argv. Returns -1 when the program goes on; otherwise the exit status
// after --help or --version (0, the text on the standard output) or a bad
// command line (2, one line and a hint on the standard error).
inline int command_line_parse(CLI::App& app, int argc, const char* const* argv)
{
    // A program of commands: the command comes first.
    const std::vector<CLI::App*> commands = app.get_subcommands([](CLI::App*) { return true; });
    if (!commands.empty() && app.get_require_subcommand_min() > 0) {
        std::string names;
        bool known = false;
        for (const CLI::App* c : commands) {
            names += (names.empty() ? "" : ", ") + c->get_name();
            known |= argc >= 2 && c->check_name(argv[1]);
        }
        const char* problem = nullptr;
        if (argc < 2)
            problem = "give a command: ";
        else if (argv[1][0] != '-' && !known)
            problem = "unknown command ";
        if (problem) {
            std::fprintf(stderr, "%s: %s%s\nRun '%s --help' for more information.\n", app.get_name().c_str(), problem,
                         argc < 2 ? names.c_str() : argv[1], app.get_name().c_str());
            return 2;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::string name = app.get_name();
        for (const CLI::App* sub : app.get_subcommands())
            if (sub->parsed())
                name += " " + sub->get_name();
        std::fprintf(stderr, "%s: %s\nRun '%s --help' for more information.\n", app.get_name().c_str(),
                     command_line_error(app, e).c_str(), name.c_str());
        return 2;
    }
    return -1;
}
