#include "faults/FaultStream.h"

#include <algorithm>

namespace {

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

// What the draws chose for one write, as offsets in the write; -1: not chosen.
struct Choice {
    std::vector<int> cuts;
    int DelayMs = -1;
    int StallMs = -1;
    int ResetAt = -1;
    int duplicateLine = -1;
    int dropLine = -1;
    int garbleAt = -1;
    uchar GarbleDelta = 0;
    int lineEndLine = -1;
};

void Draw(const FaultRule &rule, SeededGenerator &draws, const QByteArray &data, const std::vector<Line> &lines,
          Choice &choice)
{
    if (!draws.Chance(rule.Rate))
        return;
    const int size = int(data.size());
    switch (rule.kind) {
    case FaultKind::Split:
        if (size >= 2) {
            const quint64 cuts = draws.Uniform(1, quint64(std::min(FaultStream::MaxSplitCuts, size - 1)));
            for (quint64 i = 0; i < cuts; ++i)
                choice.cuts.push_back(int(draws.Uniform(1, quint64(size - 1))));
        }
        break;
    case FaultKind::Delay:
        choice.DelayMs = rule.TimeMs;
        break;
    case FaultKind::Stall:
        choice.StallMs = rule.TimeMs;
        break;
    case FaultKind::Reset:
        choice.ResetAt = int(draws.Uniform(1, quint64(size)));
        break;
    case FaultKind::Duplicate:
        choice.duplicateLine = int(draws.Uniform(0, quint64(lines.size() - 1)));
        break;
    case FaultKind::Drop:
        choice.dropLine = int(draws.Uniform(0, quint64(lines.size() - 1)));
        break;
    case FaultKind::Garble: {
        // A byte of a line's text; its line end is line-end's.
        int text = 0;
        for (const Line &line : lines)
            text += line.End - line.Begin - line.EndLength;
        if (text == 0)
            break;
        int nth = int(draws.Uniform(0, quint64(text - 1)));
        choice.GarbleDelta = uchar(draws.Uniform(1, 255));
        for (const Line &line : lines) {
            const int length = line.End - line.Begin - line.EndLength;
            if (nth < length) {
                choice.garbleAt = line.Begin + nth;
                break;
            }
            nth -= length;
        }
        break;
    }
    case FaultKind::LineEnd: {
        std::vector<int> ended;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].EndLength > 0)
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
    if (!IsActive() || data.isEmpty()) {
        plan.pieces.append({data, 0});
        return plan;
    }

    const std::vector<Line> lines = Lines(data);
    Choice choice;
    for (Rule &rule : rules)
        Draw(rule.rule, rule.draws, data, lines, choice);

    const auto record = [&](FaultKind kind, int Begin, int End, int TimeMs) {
        plan.records.append({kind, output, strClient, base + Begin, base + End, TimeMs});
    };

    // Only what reaches the client before a reset is changed; a fault on
    // a line the reset cuts, or on a dropped line, is not made at all.
    const int sent = choice.ResetAt >= 0 ? choice.ResetAt : int(data.size());
    const auto reaches = [&](int line) { return line >= 0 && lines[size_t(line)].End <= sent; };
    if (!reaches(choice.dropLine))
        choice.dropLine = -1;
    if (!reaches(choice.duplicateLine) || choice.duplicateLine == choice.dropLine)
        choice.duplicateLine = -1;
    if (!reaches(choice.lineEndLine) || choice.lineEndLine == choice.dropLine)
        choice.lineEndLine = -1;
    if (choice.garbleAt >= sent
        || (choice.dropLine >= 0 && choice.garbleAt >= lines[size_t(choice.dropLine)].Begin
            && choice.garbleAt < lines[size_t(choice.dropLine)].End))
        choice.garbleAt = -1;

    // The faulty bytes, and where each byte of the write begins in them.
    QByteArray out;
    out.reserve(data.size() + 16);
    std::vector<int> at(size_t(data.size()) + 1);
    for (size_t l = 0; l < lines.size(); ++l) {
        const Line &line = lines[l];
        const int lineStart = int(out.size());
        const bool dropped = int(l) == choice.dropLine;
        const bool otherEnd = int(l) == choice.lineEndLine;
        for (int i = line.Begin; i < line.End; ++i) {
            at[size_t(i)] = int(out.size());
            if (dropped)
                continue;
            if (i == choice.garbleAt)
                out += char(uchar(data[i]) + choice.GarbleDelta);
            else if (otherEnd && i == line.End - 1)
                out += line.EndLength == 1 ? QByteArray("\r\n") : QByteArray("\n");
            else if (!(otherEnd && i == line.End - 2 && line.EndLength == 2))
                out += data[i];
        }
        if (int(l) == choice.duplicateLine)
            out += out.mid(lineStart);
        if (dropped)
            record(FaultKind::Drop, line.Begin, line.End, 0);
        if (int(l) == choice.duplicateLine)
            record(FaultKind::Duplicate, line.Begin, line.End, 0);
        if (otherEnd)
            record(FaultKind::LineEnd, line.End - line.EndLength, line.End, 0);
    }
    at[size_t(data.size())] = int(out.size());
    if (choice.garbleAt >= 0)
        record(FaultKind::Garble, choice.garbleAt, choice.garbleAt + 1, 0);

    if (choice.ResetAt >= 0) {
        out.truncate(at[size_t(choice.ResetAt)]);
        plan.blReset = true;
        record(FaultKind::Reset, choice.ResetAt, choice.ResetAt, 0);
    } else if (choice.StallMs >= 0) {
        plan.StallMs = choice.StallMs;
        record(FaultKind::Stall, int(data.size()), int(data.size()), choice.StallMs);
    }

    // A cut that falls where another did, or at either end of what is sent,
    // cuts nothing.
    std::sort(choice.cuts.begin(), choice.cuts.end());
    int from = 0;
    int lastCut = -1;
    for (const int cut : choice.cuts) {
        const int here = at[size_t(cut)];
        if (cut == lastCut || here <= from || here >= out.size())
            continue;
        plan.pieces.append({out.mid(from, here - from), plan.pieces.isEmpty() ? 0 : SplitGapMs});
        record(FaultKind::Split, cut, cut, 0);
        from = here;
        lastCut = cut;
    }
    if (from < out.size())
        plan.pieces.append({out.mid(from), plan.pieces.isEmpty() ? 0 : SplitGapMs});

    if (choice.DelayMs >= 0 && !plan.pieces.isEmpty()) {
        plan.pieces.first().DelayMs = choice.DelayMs;
        record(FaultKind::Delay, 0, int(data.size()), choice.DelayMs);
    }

    std::stable_sort(plan.records.begin(), plan.records.end(), [](const FaultRecord &a, const FaultRecord &b) {
        return a.Begin != b.Begin ? a.Begin < b.Begin : a.End < b.End;
    });
    return plan;
}
