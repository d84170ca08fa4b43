#include "faults/FaultStream.h"

#include <algorithm>
#include <array>

namespace {

// The byte moved by delta, past a line end: a garbled line stays one line,
// for a receiver that ends lines at LF and for one that ends them at CR.
char Garbled(char byte, uchar delta)
{
    uchar garbled = uchar(uchar(byte) + delta);
    while (garbled == '\n' || garbled == '\r' || garbled == uchar(byte))
        ++garbled;
    return char(garbled);
}

// splitmix64's finaliser: every bit of the input moves every bit of the output.
quint64 Mix(quint64 x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Names rather than enum values, so that the seeds stay when the enums grow.
quint64 StreamSeed(quint64 Seed, FaultOutput output, int Ordinal, FaultKind kind)
{
    quint64 h = Mix(Seed);
    for (const char *c = FaultOutputName(output); *c; ++c)
        h = Mix(h ^ uchar(*c));
    h = Mix(h ^ quint64(quint32(Ordinal)));
    for (const char *c = FaultKindName(kind); *c; ++c)
        h = Mix(h ^ uchar(*c));
    return h;
}

// A line of a write: [Begin, End), its last EndLength bytes its line end
// (LF or CR LF; none for a last line without one).
struct Line {
    int Begin = 0;
    int End = 0;
    int EndLength = 0;

    int Text() const { return End - Begin - EndLength; }
};

std::vector<Line> Lines(const QByteArray &data)
{
    std::vector<Line> lines;
    int begin = 0;
    for (int i = 0; i < data.size(); ++i) {
        if (data[i] != '\n')
            continue;
        const int endLength = i > begin && data[i - 1] == '\r' ? 2 : 1;
        lines.push_back({begin, i + 1, endLength});
        begin = i + 1;
    }
    if (begin < data.size())
        lines.push_back({begin, int(data.size()), 0});
    return lines;
}

// What the faults are drawn over: a line of a stream, or a message with
// all its lines. The till's texts end their lines, so a write holds whole
// lines; the unfinished end of one that did not would be a unit of its own.
struct Unit {
    int Begin = 0;
    int End = 0;
    // Its lines, in the write's list.
    struct Span {
        const Line *first = nullptr;
        size_t count = 0;
        const Line *begin() const { return first; }
        const Line *end() const { return first + count; }
        size_t size() const { return count; }
        const Line &operator[](size_t i) const { return first[i]; }
    } lines;
};

// The cuts of a split, in a place of their own: drawing costs no allocation.
struct Cuts {
    std::array<int, FaultStream::MaxSplitCuts> at{};
    int count = 0;
    void push_back(int cut) { at[size_t(count++)] = cut; }
    int *begin() { return at.data(); }
    int *end() { return at.data() + count; }
    bool empty() const { return count == 0; }
};

// What the draws chose for one unit, as offsets in the write; -1: not chosen.
struct Choice {
    Cuts cuts;
    int DelayMs = -1;
    int StallMs = -1;
    int ResetAt = -1;
    bool duplicate = false;
    bool drop = false;
    int garbleAt = -1;
    uchar GarbleDelta = 0;
    int lineEndLine = -1;

    bool Any() const
    {
        return !cuts.empty() || DelayMs >= 0 || StallMs >= 0 || ResetAt >= 0 || duplicate || drop || garbleAt >= 0
               || lineEndLine >= 0;
    }
};

void Draw(const FaultRule &rule, SeededGenerator &draws, const Unit &unit, bool blMessage, Choice &choice)
{
    if (!draws.Chance(rule.Rate))
        return;
    const int size = unit.End - unit.Begin;
    switch (rule.kind) {
    case FaultKind::Split:
        // A message arrives whole or not at all.
        if (!blMessage && size >= 2) {
            const quint64 cuts = draws.Uniform(1, quint64(std::min(FaultStream::MaxSplitCuts, size - 1)));
            for (quint64 i = 0; i < cuts; ++i)
                choice.cuts.push_back(unit.Begin + int(draws.Uniform(1, quint64(size - 1))));
        }
        break;
    case FaultKind::Delay:
        choice.DelayMs = rule.TimeMs;
        break;
    case FaultKind::Stall:
        choice.StallMs = rule.TimeMs;
        break;
    case FaultKind::Reset:
        // Between two messages; anywhere in a line of a stream.
        choice.ResetAt = blMessage ? unit.End : unit.Begin + int(draws.Uniform(1, quint64(size)));
        break;
    case FaultKind::Duplicate:
        choice.duplicate = true;
        break;
    case FaultKind::Drop:
        choice.drop = true;
        break;
    case FaultKind::Garble: {
        // A byte of a line's text; its line end is line-end's.
        int text = 0;
        for (const Line &line : unit.lines)
            text += line.Text();
        if (text == 0)
            break;
        int nth = int(draws.Uniform(0, quint64(text - 1)));
        choice.GarbleDelta = uchar(draws.Uniform(1, 255));
        for (const Line &line : unit.lines) {
            if (nth < line.Text()) {
                choice.garbleAt = line.Begin + nth;
                break;
            }
            nth -= line.Text();
        }
        break;
    }
    case FaultKind::LineEnd: {
        std::vector<int> ended;
        for (size_t i = 0; i < unit.lines.size(); ++i) {
            if (unit.lines[i].EndLength > 0)
                ended.push_back(int(i));
        }
        if (!ended.empty())
            choice.lineEndLine = ended[size_t(draws.Uniform(0, quint64(ended.size() - 1)))];
        break;
    }
    }
}

} // namespace

FaultStream::FaultStream(const FaultSettings &settings, FaultOutput output, int Ordinal, const QString &strClient)
    : output(output)
    , strClient(strClient)
    , blMessages(FaultOutputCarriesMessages(output))
    , blEndsAtReset(output == FaultOutput::Tcp || output == FaultOutput::Events)
{
    if (!settings.IsOn(output))
        return;
    for (const FaultRule &rule : settings.rules) {
        if (rule.kind == FaultKind::Reset && !FaultOutputHasConnection(output))
            continue;
        rules.push_back({rule, SeededGenerator(StreamSeed(settings.Seed, output, Ordinal, rule.kind))});
    }
}

bool FaultStream::IsActive() const
{
    return blActive && !rules.empty();
}

void FaultStream::SetActive(bool blActive)
{
    this->blActive = blActive;
}

qint64 FaultStream::Offset() const
{
    return offset;
}

FaultPlan FaultStream::Plan(const QByteArray &data)
{
    FaultPlan plan;
    const qint64 base = offset;
    offset += data.size();
    if (blEnded || data.isEmpty())
        return plan;
    if (!IsActive()) {
        plan.steps.append({FaultStep::Send, data, 0});
        return plan;
    }

    const std::vector<Line> lines = Lines(data);
    // A line a unit, or the whole message; only the units with a fault are
    // kept, so that a write with none costs the draws alone.
    const size_t unitCount = blMessages ? 1 : lines.size();
    const auto unitAt = [&](size_t u) -> Unit {
        if (blMessages)
            return {0, int(data.size()), {lines.data(), lines.size()}};
        return {lines[u].Begin, lines[u].End, {&lines[u], 1}};
    };
    std::vector<std::pair<Unit, Choice>> faulty;
    for (size_t u = 0; u < unitCount; ++u) {
        const Unit unit = unitAt(u);
        Choice choice;
        for (Rule &rule : rules)
            Draw(rule.rule, rule.draws, unit, blMessages, choice);
        if (!choice.Any())
            continue;
        const bool resets = choice.ResetAt >= 0;
        faulty.emplace_back(unit, choice);
        // Nothing more is drawn for a connection that ends here.
        if (resets && blEndsAtReset)
            break;
    }
    if (faulty.empty()) {
        plan.steps.append({FaultStep::Send, data, 0});
        return plan;
    }

    const auto record = [&](FaultKind kind, int Begin, int End, int TimeMs) {
        plan.records.append({kind, output, strClient, base + Begin, base + End, TimeMs});
    };
    // A Send after a hold, a reset or a cut is a write of its own; other
    // bytes join the Send before them.
    bool newWrite = true;
    const auto send = [&](const QByteArray &bytes) {
        if (bytes.isEmpty())
            return;
        if (!newWrite && !plan.steps.isEmpty() && plan.steps.last().kind == FaultStep::Send)
            plan.steps.last().bytes += bytes;
        else
            plan.steps.append({FaultStep::Send, bytes, 0});
        newWrite = false;
    };

    // The lines with no fault between the faulty ones go as they are.
    int cleanFrom = 0;
    for (auto &[unit, choice] : faulty) {
        send(data.mid(cleanFrom, unit.Begin - cleanFrom));
        cleanFrom = unit.End;
        // Only what reaches the client before a reset is changed; a fault on
        // what a reset cuts off, or on a dropped line, is not made at all.
        const bool cutShort = choice.ResetAt >= 0 && choice.ResetAt < unit.End;
        const int sent = cutShort ? choice.ResetAt : unit.End;
        if (cutShort) {
            choice.drop = choice.duplicate = false;
            choice.lineEndLine = -1;
        }
        if (choice.garbleAt >= sent)
            choice.garbleAt = -1;

        // The faulty bytes, and where each byte of the unit begins in them.
        QByteArray out;
        std::vector<int> at(size_t(unit.End - unit.Begin) + 1);
        if (!choice.drop) {
            out.reserve(unit.End - unit.Begin + 2);
            for (size_t l = 0; l < unit.lines.size(); ++l) {
                const Line &line = unit.lines[l];
                const bool otherEnd = int(l) == choice.lineEndLine;
                for (int i = line.Begin; i < line.End; ++i) {
                    at[size_t(i - unit.Begin)] = int(out.size());
                    if (i == choice.garbleAt)
                        out += Garbled(data[i], choice.GarbleDelta);
                    else if (otherEnd && i == line.End - 1)
                        out += line.EndLength == 1 ? QByteArray("\r\n") : QByteArray("\n");
                    else if (!(otherEnd && i == line.End - 2 && line.EndLength == 2))
                        out += data[i];
                }
                if (otherEnd)
                    record(FaultKind::LineEnd, line.End - line.EndLength, line.End, 0);
            }
            at[size_t(unit.End - unit.Begin)] = int(out.size());
            out.truncate(at[size_t(sent - unit.Begin)]);
            if (choice.garbleAt >= 0)
                record(FaultKind::Garble, choice.garbleAt, choice.garbleAt + 1, 0);
        } else {
            record(FaultKind::Drop, unit.Begin, unit.End, 0);
        }

        if (!out.isEmpty()) {
            if (choice.DelayMs >= 0) {
                plan.steps.append({FaultStep::Hold, {}, choice.DelayMs});
                newWrite = true;
                record(FaultKind::Delay, unit.Begin, unit.End, choice.DelayMs);
            }
            if (blMessages)
                newWrite = true;
            // A cut that falls where another did, or at either end of what
            // is sent, cuts nothing.
            std::sort(choice.cuts.begin(), choice.cuts.end());
            int from = 0;
            int lastCut = -1;
            for (const int cut : choice.cuts) {
                const int here = at[size_t(cut - unit.Begin)];
                if (cut == lastCut || here <= from || here >= out.size())
                    continue;
                send(out.mid(from, here - from));
                newWrite = true;
                record(FaultKind::Split, cut, cut, 0);
                from = here;
                lastCut = cut;
            }
            send(out.mid(from));
            if (choice.duplicate) {
                // A line again in the same write; a message again as another.
                newWrite = blMessages;
                send(out);
                record(FaultKind::Duplicate, unit.Begin, unit.End, 0);
            }
            if (blMessages)
                newWrite = true;
        }

        if (choice.ResetAt >= 0) {
            plan.steps.append({FaultStep::Reset, {}, 0});
            newWrite = true;
            record(FaultKind::Reset, choice.ResetAt, choice.ResetAt, 0);
            if (blEndsAtReset) {
                blEnded = true;
                cleanFrom = int(data.size());
                break;
            }
        } else if (choice.StallMs >= 0) {
            plan.steps.append({FaultStep::Hold, {}, choice.StallMs});
            newWrite = true;
            record(FaultKind::Stall, unit.End, unit.End, choice.StallMs);
        }
    }

    send(data.mid(cleanFrom));

    std::stable_sort(plan.records.begin(), plan.records.end(), [](const FaultRecord &a, const FaultRecord &b) {
        return a.Begin != b.Begin ? a.Begin < b.Begin : a.End < b.End;
    });
    return plan;
}
