// One simulated HSM card for a test: a private working directory holding
// the stand-in card module as "./libnrvp11_SAM.so" (where the HSM bridge
// looks for the module), the card's state file "card.state" and its call
// log "card.log". The process works in that directory while the object
// lives. Suites using it define QUILLON_CARD_MODULE as the stand-in's path.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

class StandInCard {
public:
    // `state`: lines of the card's state file (see the stand-in's
    // CardState.h); empty for a fresh version-2 card in the programmable
    // state.
    explicit StandInCard(const std::string& state = {}, const std::string& module = QUILLON_CARD_MODULE)
        : previous_(std::filesystem::current_path())
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillon-card-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a card directory");
        directory_ = pattern;
        if (!module.empty())
            std::filesystem::copy_file(module, directory_ / "libnrvp11_SAM.so");
        writeState(state);
        std::filesystem::current_path(directory_);
    }

    ~StandInCard()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(directory_, ignored);
    }

    StandInCard(const StandInCard&) = delete;
    StandInCard& operator=(const StandInCard&) = delete;

    const std::filesystem::path& directory() const { return directory_; }

    void writeState(const std::string& state) const
    {
        std::ofstream(directory_ / "card.state", std::ios::trunc) << state;
    }

    // Adds lines to the state file (a failure to inject, a changed field:
    // the later line wins).
    void appendState(const std::string& lines) const
    {
        std::ofstream(directory_ / "card.state", std::ios::app) << lines;
    }

    // The value of one field of the state file, empty when absent.
    std::string field(const std::string& name) const
    {
        std::string value;
        for (const auto& line : lines("card.state"))
            if (line.rfind(name + "=", 0) == 0)
                value = line.substr(name.size() + 1);
        return value;
    }

    // Every call the card received, one line each:
    // "<entry> <arguments> -> 0x<result>[ <outputs>]".
    std::vector<std::string> log() const { return lines("card.log"); }

    // The entry names of the calls, in order.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& line : log())
            names.push_back(line.substr(0, line.find(' ')));
        return names;
    }

    void clearLog() const { std::filesystem::remove(directory_ / "card.log"); }

    // Drops every injected failure from the state file.
    void clearFailures() const
    {
        std::string kept;
        for (const auto& line : lines("card.state"))
            if (line.rfind("fail.", 0) != 0)
                kept += line + "\n";
        writeState(kept);
    }

private:
    std::vector<std::string> lines(const char* name) const
    {
        std::vector<std::string> result;
        std::ifstream file(directory_ / name);
        for (std::string line; std::getline(file, line);)
            result.push_back(line);
        return result;
    }

    std::filesystem::path previous_;
    std::filesystem::path directory_;
};
