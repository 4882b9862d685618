// The interpreter-free parts of the project, run on fixed inputs, with every
// result printed exactly: doubles as hexadecimal floating-point text (every bit
// of the value), whole numbers in decimal, long runs as counts and a digest of
// every result's bits. Built for Linux and for 64-bit Windows from the same
// source, the two programs must print the same text, byte for byte
// (tools/run_windows_program.py compares them).
//
// Covered: the two-place rounding on doubles and its whole-cents variant, the
// engine's random streams and their pockets, and the engine's sessions (the
// progression on doubles) for a fixed set of settings, seeds and session numbers,
// and what the engine estimates from sessions: the chance with and without its
// controls, Wilson's interval, the planning variance and the stopping rule of a
// run by precision.
#include "estimates.hpp"
#include "helpers/two_place_rounding.hpp"
#include "monte_carlo.hpp"
#include "interpreter_generator.hpp"
#include "random_stream.hpp"
#include "session_rules.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Text of a double that keeps every bit: hexadecimal floating point.
std::string hex(double x) {
    char buffer[64];
    // Without a precision argument to_chars writes the shortest hexadecimal text that reads back
    // as the same double, with no 0x in front and independent of the locale. Negative zero keeps
    // its sign, so it differs from zero in the output.
    const auto done = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::hex);
    return done.ec == std::errc{} ? std::string(buffer, done.ptr) : std::string("?");
}

template <class Whole>
std::string whole(Whole n, int base = 10) {
    // 32 characters hold a 64-bit number in the bases used here: at most 20 in decimal, 16 in
    // hexadecimal. The conversion's error code is not looked at, so a base as small as 2 would
    // need a larger buffer.
    char buffer[32];
    const auto done = std::to_chars(buffer, buffer + sizeof buffer, n, base);
    return std::string(buffer, done.ptr);
}

void line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

// FNV-1a over the bits of every result of a long run.
class Digest {
public:
    // Takes the word's eight bytes lowest first, by shifting and not by reading memory, so the
    // digest does not depend on the machine's byte order. It does depend on the order of the
    // calls: the same results added in another order give another digest.
    void add(std::uint64_t word) noexcept {
        for (int i = 0; i < 8; ++i) {
            hash_ = (hash_ ^ ((word >> (8 * i)) & 0xffu)) * 0x100000001b3ULL;
        }
        ++count_;
    }
    // Hashes the bit pattern and not the value, so results that compare equal but differ in bits,
    // such as 0.0 and -0.0, change the digest.
    void add(double x) noexcept {
        std::uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        add(bits);
    }
    std::string text() const { return whole(count_) + " results, digest " + whole(hash_, 16); }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
    std::uint64_t count_ = 0;
};

// Shows three roundings of one x side by side. round2_double reports through ok whether it could
// handle x, and "beyond" is printed where it could not; the whole-cents variant likewise prints
// its cents only when it returns true.
std::string rounding(double x) {
    bool ok = false;
    const double exact = gp::round2_double(x, ok);
    std::int64_t cents = 0;
    const bool whole_cents = gp::round2_whole_cents(x, cents);
    return hex(x) + " -> " + (ok ? hex(exact) : "beyond") + " " +
           (whole_cents ? whole(cents) + " cents" : "no whole cents") + " " + hex(gp::round2(x));
}

void two_place_rounding() {
    line("# two-place rounding: x -> round(x, 2), whole cents, the combined rounding");
    const double zero = 0.0;
    // Mixes exact ties with near ones: 0.125 is exactly 12.5 cents in binary, while 2.675 is
    // stored slightly below the half cent and so is no tie at all. Signed zeros, the smallest
    // subnormal and amounts up to 1e15 cover the ends of the range.
    for (double x : {0.0, -zero, 0.005, 0.015, 0.125, 0.135, 0.145, 1.005, 2.675, -2.675, 1.115,
                     -0.015, 0.994999999999, 0.995, 1e-7, -1e-7, 0x1p-20, 0x1p-21, 5e-324,
                     12.345, 57.13, 33.3, 100.0 / 3.0, 0x1p30 / 100.0, 10737418.245,
                     1099511627776.0, 1099511627775.995, 1e15, -1e15}) {
        line(rounding(x));
    }
    // Long runs: amounts of every size with random digits, and amounts within a
    // few ulps of a half cent, where the rounding has to decide ties.
    odds::Stream stream(20240601, 0);
    Digest any, ties;
    for (int i = 0; i < 400000; ++i) {
        // One random word supplies every choice of this round through different bits and
        // remainders, so each round uses exactly one step of the stream.
        const std::uint64_t bits = stream.next();
        // The top 53 bits become a fraction in [0, 1), which a double holds exactly.
        const double unit = static_cast<double>(bits >> 11) * 0x1p-53;
        // The remainder by 48 gives an exponent from -8 to 39, so sizes run from fractions of a
        // cent to just below 2^39; bit 8 of the word decides the sign.
        const double x = std::ldexp(unit, static_cast<int>(bits % 48) - 8) *
                         ((bits >> 8) % 2 != 0 ? -1.0 : 1.0);
        bool ok = false;
        any.add(gp::round2_double(x, ok));
        any.add(gp::round2(x));
        // A half cent between 0.005 and 99999.995: a remainder of 267 gives 267.5 / 100 = 2.675.
        const double half = (static_cast<double>(bits % 10000000) + 0.5) / 100.0;
        double y = half;
        // Moves y by -3 to 3 neighbouring doubles, one per step, with the count running towards
        // zero. A remainder of 0 means three steps down, 3 leaves y as it is and 6 means three
        // steps up.
        for (int ulps = static_cast<int>((bits >> 32) % 7) - 3; ulps != 0; ulps += ulps > 0 ? -1 : 1)
            y = std::nextafter(y, ulps > 0 ? 1e300 : -1e300);
        ties.add(gp::round2_double(y, ok));
        std::int64_t cents = 0;
        // A refusal is hashed as -1, which no accepted amount can produce, since y is positive
        // here. Refusals therefore count as results too, and both programs must refuse the same
        // amounts.
        ties.add(static_cast<std::uint64_t>(gp::round2_whole_cents(y, cents) ? cents : -1));
    }
    line("random amounts: " + any.text());
    line("near half cents: " + ties.text());
}

void streams() {
    line("# random streams: (seed, session) -> first words, first pockets, pockets of a long run");
    const std::uint64_t seeds[] = {0, 1, 20240601, std::numeric_limits<std::uint64_t>::max()};
    // The last session number needs more than 32 bits. If its upper half were lost somewhere, its
    // line would repeat the numbers of session 0.
    const std::uint64_t sessions[] = {0, 1, 2, 999, std::uint64_t{1} << 32};
    for (std::uint64_t seed : seeds) {
        for (std::uint64_t session : sessions) {
            odds::Stream words(seed, session);
            std::string text = whole(seed) + " " + whole(session) + ":";
            for (int i = 0; i < 4; ++i) text += " " + whole(words.next(), 16);
            // Each of the three columns starts a new stream from the same seed and session, so the
            // pockets are drawn from the beginning and not from after the four words printed
            // before them.
            odds::Stream pockets(seed, session);
            text += " |";
            for (int i = 0; i < 12; ++i) text += " " + whole(pockets.pocket(odds::kSingleZero));
            text += " | 00:";
            odds::Stream doubled(seed, session);
            for (int i = 0; i < 12; ++i) text += " " + whole(doubled.pocket(odds::kDoubleZero));
            line(text);
        }
    }
    for (const odds::Wheel& wheel : {odds::kSingleZero, odds::kDoubleZero}) {
        odds::Stream stream(7, 3);
        Digest digest;
        // Sized for the double-zero wheel, whose pockets are numbered 0 to 37; the single-zero
        // wheel leaves the rest unused, and the print loop stops at wheel.count. A pocket outside
        // the wheel would write past the array.
        std::uint64_t counts[38] = {};
        for (int i = 0; i < 2000000; ++i) {
            const int pocket = stream.pocket(wheel);
            ++counts[pocket];
            // The counts alone would miss a change of order: two pockets swapped leave them equal
            // but alter the digest.
            digest.add(static_cast<std::uint64_t>(pocket));
        }
        std::string text = "pockets of (7, 3) on " + whole(wheel.count) + ": " + digest.text() +
                           ", counts";
        for (std::uint32_t p = 0; p < wheel.count; ++p) text += " " + whole(counts[p]);
        line(text);
    }
}

void interpreter_generator() {
    line("# the interpreter's generator: MT19937 seeded 5489 -> first words, first pockets, "
         "pockets of a long run and the index after");
    odds::InterpreterGenerator::Words words{};
    words[0] = 5489u;
    // The generator's usual seeding: each word is made from the one before it, in unsigned
    // arithmetic that wraps at 32 bits, so the words must be filled in ascending order. The
    // standard library's mt19937 has 5489 as its default seed too, which gives an independent
    // source for the first words.
    for (std::size_t i = 1; i < words.size(); ++i)
        words[i] = 1812433253u * (words[i - 1] ^ (words[i - 1] >> 30)) +
                   static_cast<std::uint32_t>(i);
    // An index of kWords marks the seeded block as used up, so the first draw has to generate a
    // new block before it can return a word.
    odds::InterpreterGenerator first(words, odds::InterpreterGenerator::kWords);
    std::string text = "words:";
    for (int i = 0; i < 4; ++i) text += " " + whole(first.next());
    odds::InterpreterGenerator pockets(words, odds::InterpreterGenerator::kWords);
    text += " | pockets:";
    for (int i = 0; i < 12; ++i) text += " " + whole(static_cast<std::uint64_t>(pockets.pocket()));
    line(text);
    Digest digest;
    for (int i = 0; i < 2000000; ++i) digest.add(static_cast<std::uint64_t>(pockets.pocket()));
    // The index and word 0 after the run show the generator's inner state, so the two programs
    // must agree on how many words were consumed and not only on the pockets.
    line("pockets: " + digest.text() + ", index " +
         whole(static_cast<std::uint64_t>(pockets.index())) + ", word 0 " +
         whole(pockets.words()[0]));
}

const char* ending_name(odds::Ending ending) {
    // There is no default case, so compilers can warn when an Ending is added without a name; "?"
    // is left for a value outside the enumeration.
    switch (ending) {
        case odds::Ending::Goal: return "goal";
        case odds::Ending::LossLimit: return "loss limit";
        case odds::Ending::TableLimit: return "table limit";
        case odds::Ending::SpinLimit: return "spin limit";
    }
    return "?";
}

struct Named {
    const char* name;
    odds::Setting setting;
};

// Fields not named here keep the defaults of Setting. All six parameters are doubles, so two
// arguments in the wrong order still compile and only show as different results.
odds::Setting setting(double base, double balance, double goal, double loss, double percentage,
                      double step) {
    odds::Setting s;
    s.base_unit = base;
    s.initial_balance = balance;
    s.goal = goal;
    s.max_loss = loss;
    s.percentage = percentage;
    s.step = step;
    return s;
}

// Like the other modifiers, takes the setting by value and returns the changed copy, so the calls
// can be nested, as in double_zero(live(setting(...), 6, false)).
odds::Setting live(odds::Setting s, double table_max, bool la_partage) {
    s.live_rounding = true;
    s.table_max = table_max;
    s.la_partage = la_partage;
    return s;
}

odds::Setting double_zero(odds::Setting s) {
    s.zeros = 2;
    return s;
}

// Zero stakes leave the balance where it is: such a session is cut after
// `spins` spins.
odds::Setting cut(odds::Setting s, std::uint64_t spins) {
    s.max_spins = spins;
    return s;
}

void sessions() {
    line("# sessions: setting, seed -> the first sessions in full, then 1000 sessions summed");
    const double inf = std::numeric_limits<double>::infinity();
    const Named settings[] = {
        {"ints 1/100/10/50", setting(1, 100, 10, 50, 15, 0.01)},
        {"cents 0.37/57.13/12.5/33.3", setting(0.37, 57.13, 12.5, 33.3, 15, 0.01)},
        {"long 1/1000/100/800", setting(1, 1000, 100, 800, 15, 0.01)},
        {"step 1: 5/1000/100/500", setting(5, 1000, 100, 500, 15, 1)},
        {"step 0.25, raise 40", setting(0.5, 80, 20, 60, 40, 0.25)},
        {"live, table 6, la partage", live(setting(1, 100, 10, 50, 15, 0.01), 6, true)},
        {"live, step 0.1, raise 7.5", live(setting(0.3, 45.55, 4.45, 30, 7.5, 0.1), inf, false)},
        {"live, zero stakes after a win",
         cut(live(setting(0.01, 10, 5, 9, 50, 0.05), inf, false), 100'000)},
        {"fractional amounts, not whole cents", setting(0.333, 99.999, 9.995, 49.5, 15, 0.003)},
        {"live, table 6, double zero", double_zero(live(setting(1, 100, 10, 50, 15, 0.01), 6, false))},
    };
    for (const Named& named : settings) {
        odds::Rules rules;
        // make returns null when it accepts the setting and the reason as text when it does not. A
        // refusal is printed as a result, so it is compared between the platforms like any other.
        if (const char* refused = odds::Rules::make(named.setting, rules)) {
            line(std::string(named.name) + ": refused: " + refused);
            continue;
        }
        const odds::Wheel wheel(rules.pockets);
        for (std::uint64_t seed : {std::uint64_t{1}, std::uint64_t{20240601}}) {
            Digest digest;
            std::uint64_t endings[odds::kEndings] = {};
            std::uint64_t spins = 0;
            double balances = 0.0;
            for (std::uint64_t session = 0; session < 1000; ++session) {
                // Every session has a stream of its own, so its result does not depend on how many
                // spins the sessions before it took, and any one can be replayed from its seed and
                // number.
                odds::Stream stream(seed, session);
                const odds::Outcome o = odds::play(rules, [&] { return stream.pocket(wheel); });
                if (session < 3) {
                    line(std::string(named.name) + ", seed " + whole(seed) + ", session " +
                         whole(session) + ": balance " + hex(o.balance) + ", laid " + hex(o.laid) +
                         ", largest stake " + hex(o.max_stake) + ", " + whole(o.spins) +
                         " spins, " + ending_name(o.ending));
                }
                // Five results per session, so the summary line reports 5000 results for 1000
                // sessions. All of them enter the digest, including the three sessions printed in
                // full.
                digest.add(o.balance);
                digest.add(o.laid);
                digest.add(o.max_stake);
                digest.add(o.spins);
                digest.add(static_cast<std::uint64_t>(o.ending));
                // The ending serves as an index, so the enumerators must run from 0 to kEndings -
                // 1; their order is also the order of the printed counts.
                ++endings[static_cast<int>(o.ending)];
                spins += o.spins;
                // Adding doubles rounds at each step, so the sum belongs to this order of
                // sessions; splitting or reordering the loop could change its last bits.
                balances += o.balance;
            }
            std::string text = std::string(named.name) + ", seed " + whole(seed) + ": " +
                               digest.text() + ", " + whole(spins) + " spins, balances " +
                               hex(balances) + ", endings";
            for (std::uint64_t n : endings) text += " " + whole(n);
            line(text);
        }
    }
}


std::string chance_text(const odds::Chance& c) {
    return hex(c.estimate) + " [" + hex(c.low) + ", " + hex(c.high) + "], variance " +
           hex(c.variance) + ", ratio " + hex(c.variance_ratio) + ", " +
           (c.controlled ? "controlled" : "plain") + ", " + hex(c.sessions) + " sessions";
}

void estimates() {
    line("# estimates: Wilson's half-width of k in n");
    // Includes k = 0 and k = n, where a width built on p(1 - p) alone would be zero but Wilson's
    // is not, and an n of a billion with a single success.
    for (const auto& [k, n] : {std::pair{0.0, 1.0}, std::pair{1.0, 1.0}, std::pair{3.0, 10.0},
                               std::pair{500.0, 1000.0}, std::pair{1.0, 1e9},
                               std::pair{123456.0, 7654321.0}})
        line(hex(k) + " in " + hex(n) + ": " + hex(odds::wilson_half_width(k, n)));

    line("# estimates: sessions' moments -> chance with and without controls, planning variance");
    const Named settings[] = {
        {"ints 1/100/10/50", setting(1, 100, 10, 50, 15, 0.01)},
        {"live, table 6, la partage", live(setting(1, 100, 10, 50, 15, 0.01), 6, true)},
        {"cents 0.37/57.13/12.5/33.3", setting(0.37, 57.13, 12.5, 33.3, 15, 0.01)},
    };
    // The length of the vector kept per session: the outcome in z[0], then the controls. It must
    // be at least 1 + kControls, or the loop below writes past z.
    constexpr int d = odds::kSessionMoment;
    for (const Named& named : settings) {
        odds::Rules rules;
        if (const char* refused = odds::Rules::make(named.setting, rules)) {
            line(std::string(named.name) + ": refused: " + refused);
            continue;
        }
        const odds::Wheel wheel(rules.pockets);
        // The first pilot_n sessions go to the pilot and the rest to the estimation. The pairs
        // cover an empty pilot, a pilot of one session, which has no spread, an estimation left
        // empty (100 of 100) and an ordinary split of 250 and 1750.
        for (const auto& [pilot_n, sessions] :
             {std::pair{0, 300}, std::pair{1, 300}, std::pair{100, 100}, std::pair{250, 2000}}) {
            odds::Moments pilot, estimation;
            for (int session = 0; session < sessions; ++session) {
                // The seed is fixed and the session number picks the stream, so the pairs replay
                // the same sessions and differ only in how many there are and where they are
                // split.
                odds::Stream stream(7, static_cast<std::uint64_t>(session));
                odds::SessionControls c;
                const odds::Outcome o =
                    odds::play_controlled(rules, [&] { return stream.pocket(wheel); }, c);
                double z[d];
                // An indicator: 1 when the session ended at or above the target, otherwise 0, so
                // its mean is the share of sessions that reached the goal.
                z[0] = o.balance >= rules.target ? 1.0 : 0.0;
                // play_controlled fills c during the session, so the controls can be copied only
                // after it returns.
                for (int j = 0; j < odds::kControls; ++j) z[1 + j] = c.x[j];
                (session < pilot_n ? pilot : estimation).add(z, d);
            }
            const std::string head = std::string(named.name) + ", pilot " + whole(pilot_n) +
                                     " of " + whole(sessions) + ": ";
            line(head + "share " + chance_text(odds::chance_of(pilot, estimation, d, true)));
            line(head + "mean " + chance_text(odds::chance_of(pilot, estimation, d, false)));
            // The second figure uses the pilot with empty moments, the position of a run whose
            // pilot is done but whose estimation has not started.
            line(head + "planning variance " +
                 hex(odds::planning_variance(pilot, estimation, d)) + ", before estimation " +
                 hex(odds::planning_variance(pilot, odds::Moments{}, d)));
        }
    }

    line("# estimates: the stopping rule (pilot, limit, variance, precision)");
    struct Plan {
        std::uint64_t pilot, limit;
        double variance, precision;
    };
    // The sessions needed grow as variance / precision²: 0.25 / 0.0001² is 25 million, far over
    // that plan's limit of 100000, so the limit has to decide. A variance of zero and a run with
    // no pilot and a limit of 1 are the other extremes.
    for (const Plan& p : {Plan{16384, 10'000'000'000, 0.24, 0.0005},
                          Plan{16384, 10'000'000'000, 0.0031, 0.0005},
                          Plan{16384, 10'000'000'000, 0.0, 0.01},
                          Plan{16384, 100'000, 0.25, 0.0001}, Plan{250, 1000, 0.2, 0.001},
                          Plan{0, 1, 0.25, 0.1}}) {
        // The first round's size is passed on to next_round as the sessions done, so the line
        // follows a run through its first two decisions.
        const std::uint64_t first = odds::first_round(p.pilot, p.limit);
        line("pilot " + whole(p.pilot) + ", limit " + whole(p.limit) + ", variance " +
             hex(p.variance) + ", precision " + hex(p.precision) + ": first " + whole(first) +
             ", next " + whole(odds::next_round(first, p.pilot, p.limit, p.variance, p.precision)) +
             ", planned " + whole(odds::planned_sessions(p.pilot, p.limit, p.variance, p.precision)));
    }
    line("# estimates: pause points (done, total, most)");
    // Only the first triple spells out its type; the element type is deduced from it and the
    // braced ones convert to it. The cases put the total below, at and above the most allowed, and
    // start from done counts of 0, 5000 and 20480.
    for (const auto& [done, total, most] :
         {std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>{0, 1'000'000, 16384},
          {0, 20000, 16384}, {0, 20480, 16384}, {0, 16384, 16384}, {0, 3000, 100},
          {20480, 30000, 16384}, {20480, 40000, 30000}, {5000, 20000, 13000}})
        line(whole(done) + ", " + whole(total) + ", " + whole(most) + ": " +
             whole(odds::pause_point(done, total, most)) + ", goes on into a first round of " +
             whole(total) + ": " + (odds::goes_on_into(done, total) ? "yes" : "no"));
}

}  // namespace

// The order of the sections is part of the compared text. On Windows the binary mode has to be set
// before the first line is written.
int main() {
#if defined(_WIN32)
    // Lines end in "\n" alone, as on Linux: the text is compared byte for byte.
    if (_setmode(_fileno(stdout), _O_BINARY) == -1) return 1;
#endif
    two_place_rounding();
    streams();
    interpreter_generator();
    sessions();
    estimates();
    // Output is buffered, so a write can fail as late as this flush; the exit status then tells
    // the caller that the text is incomplete.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
