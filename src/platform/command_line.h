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

// The hint under the one line of a bad command line.
inline std::string command_line_hint(const std::string& name)
{
    return "Run '" + name + " --help' for more information.\n";
}

// A bad command line found after parsing (values that do not go together):
// the one line and the hint, for the standard error.
inline std::string command_line_usage_error(const CLI::App& app, const std::string& message)
{
    return app.get_name() + ": " + message + "\n" + command_line_hint(app.get_name());
}

// What parsing argv came to: exit_code -1 when the program goes on; otherwise
// the exit status after --help or --version (0, the text for the standard
// output) or a bad command line (2, one line and a hint for the standard
// error).
struct CommandLineOutcome {
    int exit_code = -1;
    std::string out;
    std::string err;
    std::string message;  // the one line of err without the program's name and the hint
};

inline CommandLineOutcome command_line_read(CLI::App& app, int argc, const char* const* argv)
{
    CommandLineOutcome outcome;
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
            outcome.exit_code = 2;
            outcome.message = problem + (argc < 2 ? names : std::string(argv[1]));
            outcome.err = command_line_usage_error(app, outcome.message);
            return outcome;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        outcome.exit_code = 0;
        outcome.out = app.help();
    } catch (const CLI::CallForVersion& e) {
        outcome.exit_code = 0;
        outcome.out = std::string(e.what()) + "\n";
    } catch (const CLI::ParseError& e) {
        std::string name = app.get_name();
        for (const CLI::App* sub : app.get_subcommands())
            if (sub->parsed())
                name += " " + sub->get_name();
        outcome.exit_code = 2;
        outcome.message = command_line_error(app, e);
        outcome.err = app.get_name() + ": " + outcome.message + "\n" + command_line_hint(name);
    }
    return outcome;
}

// Parses argv as command_line_read does and writes its text out. Returns its
// exit status (-1: the program goes on).
inline int command_line_parse(CLI::App& app, int argc, const char* const* argv)
{
    const CommandLineOutcome outcome = command_line_read(app, argc, argv);
    std::fputs(outcome.out.c_str(), stdout);
    std::fputs(outcome.err.c_str(), stderr);
    return outcome.exit_code;
}
