#pragma once
// What the PDF class learns of the device over one scan, so that the documents it is
// asked about (in rising order of their starts, one often held in a stream of another)
// have each byte examined a bounded number of times however they nest: the places of
// its marks, and the objects that state a length alone.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace tovrel {

// Where the marks of one kind start, learnt from the stretches of the device searched:
// every start in a stretch known is known, whichever question searched it, and a
// question about a place searched before (by a document held in another, or by the one
// that holds it) is answered from there. What lies before the floor (the start of the
// document asked about now) is asked about no more and goes.
class KnownMarks {
 public:
  // Stretches and marks kept at most: past them the shortest stretches (the cheapest to
  // search again) go first, then those nearest the floor with their marks.
  static constexpr size_t kMostStretches = 1 << 16;
  static constexpr size_t kMostMarks = 1 << 18;
  // Starts searched at a time forward: a few at first (a mark is often near), more each
  // time.
  static constexpr int64_t kFirstStep = 4096;
  static constexpr int64_t kStep = 262144;
  static constexpr int64_t kLeastKept = 4096;

  // The first mark starting in [from, to), or -1. `search(a, b)` answers the same for
  // [a, b) from the bytes (b - a at most kStep).
  template <typename Search>
  int64_t First(int64_t from, int64_t to, Search&& search) {
    int64_t step = kFirstStep;
    for (int64_t x = from; x < to;) {
      auto next = m_known.upper_bound(x);
      if (next != m_known.begin() && std::prev(next)->second > x) {  // x lies in a stretch known
        const int64_t end = std::prev(next)->second;
        const auto mark = m_marks.lower_bound(x);
        if (mark != m_marks.end() && *mark < end) return *mark < to ? *mark : -1;
        x = end;
        continue;
      }
      const int64_t limit = next != m_known.end() ? std::min(to, next->first) : to;
      const int64_t b = std::min(limit, x + step);
      step = std::min(2 * step, kStep);
      const int64_t hit = search(x, b);
      Learn(x, hit >= 0 ? hit + 1 : b, hit);
      if (hit >= 0) return hit;
      x = b;
    }
    return -1;
  }

  // The last mark starting in [from, to), or -1. `last(a, b)` answers the same for
  // [a, b) from the bytes, searching back from b.
  template <typename Search>
  int64_t Last(int64_t from, int64_t to, Search&& last) {
    for (int64_t x = to; x > from;) {
      auto next = m_known.upper_bound(x - 1);
      if (next != m_known.begin() && std::prev(next)->second >= x) {  // x - 1 lies in a stretch known
        const int64_t begin = std::prev(next)->first;
        const auto mark = m_marks.lower_bound(x);
        if (mark != m_marks.begin() && *std::prev(mark) >= begin)
          return *std::prev(mark) >= from ? *std::prev(mark) : -1;
        x = begin;
        continue;
      }
      const int64_t limit = next != m_known.begin() ? std::max(from, std::prev(next)->second) : from;
      const int64_t hit = last(limit, x);
      Learn(hit >= 0 ? hit : limit, x, hit);
      if (hit >= 0) return hit;
      x = limit;
    }
    return -1;
  }

  // Nothing before `at` is asked about again. Asked about a place before the floor after
  // all (documents not in rising order), nothing known is trusted.
  void Floor(int64_t at) {
    if (at < m_floor) Forget();
    if (at <= m_floor) return;
    m_floor = at;
    // A stretch running on past the floor stays whole: nothing before the floor is asked.
    while (!m_known.empty() && m_known.begin()->second <= at) m_known.erase(m_known.begin());
    m_marks.erase(m_marks.begin(), m_marks.lower_bound(at));
  }
  void Forget() {
    m_known.clear();
    m_marks.clear();
    m_floor = 0;
  }

 private:
  // Every start in [a, b) searched; `hit` (-1: none) the one mark among them. A short
  // stretch apart from those known is not kept: searching it again costs less than
  // keeping it.
  void Learn(int64_t a, int64_t b, int64_t hit) {
    if (b <= a) return;
    auto it = m_known.lower_bound(a);
    const bool touches = (it != m_known.end() && it->first <= b) ||
                         (it != m_known.begin() && std::prev(it)->second >= a);
    if (b - a < kLeastKept && !touches) return;
    if (hit >= 0) m_marks.insert(hit);
    // Into the stretch before when they meet (a search mostly goes on where one ended),
    // else a stretch of its own; those after that it reaches join it.
    const auto into =
        it != m_known.begin() && std::prev(it)->second >= a ? std::prev(it) : m_known.emplace_hint(it, a, b);
    into->second = std::max(into->second, b);
    for (it = std::next(into); it != m_known.end() && it->first <= into->second;) {
      into->second = std::max(into->second, it->second);
      it = m_known.erase(it);
    }
    if (m_known.size() > kMostStretches || m_marks.size() > kMostMarks) Prune();
  }
  void Prune() {
    if (m_known.size() > kMostStretches) {
      std::vector<std::pair<int64_t, int64_t>> byLength;  // length, start
      byLength.reserve(m_known.size());
      for (const auto& [a, b] : m_known) byLength.emplace_back(b - a, a);
      const auto half = byLength.begin() + std::ptrdiff_t(byLength.size() / 2);
      std::nth_element(byLength.begin(), half, byLength.end());
      for (auto it = byLength.begin(); it != half; ++it) {
        const auto stretch = m_known.find(it->second);
        m_marks.erase(m_marks.lower_bound(stretch->first), m_marks.lower_bound(stretch->second));
        m_known.erase(stretch);
      }
    }
    if (m_marks.size() > kMostMarks) {
      // The half nearest the floor goes, with what was known of the bytes there.
      const int64_t cut = *std::next(m_marks.begin(), std::ptrdiff_t(m_marks.size() / 2));
      m_marks.erase(m_marks.begin(), m_marks.lower_bound(cut));
      while (!m_known.empty() && m_known.begin()->first < cut) {
        const int64_t end = m_known.begin()->second;
        m_known.erase(m_known.begin());
        if (end > cut) m_known.emplace(cut, end);
      }
    }
  }

  std::map<int64_t, int64_t> m_known;  // the stretches searched, [from, to), apart
  std::set<int64_t> m_marks;           // the marks starting in them
  int64_t m_floor = 0;
};

// The objects that state a length alone ("N G obj LENGTH endobj"), learnt over one scan
// as the stretch of the device that documents ask about is examined: a stream whose data
// begins at `data` and refers to object N G for its length takes the first such object
// after its data, within the document's reach, whose length ends the data at a stream
// end, however far after the stream it lies and however many stream ends lie between.
// The stretch examined runs from the floor on, each byte of it examined once while it is
// kept, and serves every document that asks, the documents held inside another included.
// Runs of objects of one number stating one length are kept as one. Where the room is
// taken, the objects past the stretch kept are examined for the question alone, and
// bytes examined again count against an allowance of kAgainFactor times those examined
// once or the bytes the scan has passed, whichever is more (and kAgainFree), so that it
// grows again as the scan goes on past a document that spent it: past it, such a
// question is answered from what is kept.
class StatedLengths {
 public:
  struct Object {
    int64_t at;  // of its number
    int64_t object, generation, length;
  };
  // A stream whose data begins at `data`, refers to object `object` `generation` for its
  // length, and lies within a document that reaches no further than `to`.
  struct Question {
    int64_t data, to, object, generation;
  };
  static constexpr size_t kMostKept = 1 << 19;  // runs of objects kept
  // The objects of the number asked about looked at for one question at most: more lie
  // within reach only where they were written to be looked at.
  static constexpr size_t kMostVisited = 1 << 14;
  static constexpr uint64_t kAgainFactor = 1;
  static constexpr uint64_t kAgainFree = 4 << 20;
  static constexpr int64_t kFirstStep = 4096;
  static constexpr int64_t kStep = 262144;

  // The length answering `q`, or -1. `examine(a, b, found)` appends the objects stating a
  // length whose number starts in [a, b), in order (b - a at most kStep); `ends(data,
  // length)` tells whether the data ends `length` bytes on at a stream end.
  template <typename Examine, typename Ends>
  int64_t Find(const Question& q, Examine&& examine, Ends&& ends) {
    if (q.to <= q.data || q.object < 0 || q.generation < 0 || q.generation >= (1 << 17)) return -1;
    Search s{q, Key(q.object, q.generation), -1, false, 0, {}};
    if (q.data > m_to) Reach(q.data, examine);
    // Before the stretch kept (one held in a document asked about first): examined back
    // to the data and kept in front, or, past the room, for the question alone.
    if (q.data < m_from && (Prepend(s, examine, ends) || s.done)) return s.answer;
    int64_t step = kFirstStep;
    int64_t g = -1;           // the last run of the number considered
    int64_t considered = -1;  // where that run's last object lay then
    while (true) {
      const auto slot = m_slots.find(s.key);
      int64_t next = slot == m_slots.end() ? -1 : g < 0 ? slot->second.first : Run(g).next;
      if (g >= 0 && Run(g).last != considered) next = g;  // the run went on since
      for (; next >= 0; next = Run(next).next) {
        g = next, considered = Run(g).last;
        if (Consider(s, Run(g), ends)) return s.answer;
        if (s.done) return -1;
      }
      if (m_to >= q.to) return -1;
      if (m_runs.size() >= kMostKept) break;
      Extend(std::min(q.to, m_to + step), examine);
      step = std::min(2 * step, kStep);
    }
    Alone(s, m_to, q.to, examine, ends);
    return s.answer;
  }

  // Nothing before `at` is asked about again. Asked about a place before the floor after
  // all (documents not in rising order), the stretch kept begins anew there.
  void Floor(int64_t at) {
    if (m_start < 0) m_start = at;
    if (at < m_floor) {
      Clear(at);
      m_floor = at;
      return;
    }
    if (at <= m_floor) return;
    m_floor = at;
    if (m_to <= at) {
      Clear(at);
      return;
    }
    while (!m_runs.empty() && m_runs.front().last < at) {
      const auto slot = m_slots.find(m_runs.front().key);
      if (slot->second.last == m_base) m_slots.erase(slot);
      else slot->second.first = m_runs.front().next;
      m_runs.pop_front();
      ++m_base;
    }
    m_from = std::max(m_from, at);
  }
  void Forget() {
    Clear(0);
    m_floor = 0;
    m_once = m_again = 0;
    m_furthest = m_start = -1;
  }

 private:
  struct Stored {
    int64_t first, last;  // where the first and the last object of the run lie
    int64_t length;
    uint64_t key;
    int64_t next;  // the next run of the number, or -1
  };
  struct Slot {
    int64_t first, last;  // runs of the number
  };
  struct Search {
    Question q;
    uint64_t key;
    int64_t answer = -1;
    bool done = false;  // no answer will be found
    size_t visited = 0;
    std::vector<int64_t> missed;  // lengths that end the data at no stream end
  };

  static uint64_t Key(int64_t object, int64_t generation) { return uint64_t(object) << 17 | uint64_t(generation); }
  Stored& Run(int64_t g) { return m_runs[size_t(g - m_base)]; }

  // Whether a run of objects of the number asked about answers: one of them lies after
  // the data's end, and the length ends the data at a stream end.
  template <typename Ends>
  bool Consider(Search& s, const Stored& r, Ends&& ends) {
    if (++s.visited > kMostVisited || r.first >= s.q.to) {
      s.done = true;
      return false;
    }
    if (r.last < s.q.data || r.length < 0 || r.length >= s.q.to - s.q.data) return false;
    if (r.last <= s.q.data + r.length) return false;
    if (std::find(s.missed.begin(), s.missed.end(), r.length) != s.missed.end()) return false;
    if (!ends(s.q.data, r.length)) {
      if (s.missed.size() < 64) s.missed.push_back(r.length);
      return false;
    }
    s.answer = r.length;
    return true;
  }
  // The objects found, in order, for the question alone: true when one answers.
  template <typename Ends>
  bool ConsiderFound(Search& s, const std::vector<Object>& found, Ends&& ends) {
    for (const Object& o : found) {
      if (Key(o.object, o.generation) != s.key) continue;
      if (Consider(s, Stored{o.at, o.at, o.length, s.key, -1}, ends)) return true;
      if (s.done) return false;
    }
    return false;
  }

  // Bytes [a, b) examined for the question alone, as the allowance lets: true when
  // answered.
  template <typename Examine, typename Ends>
  bool Alone(Search& s, int64_t a, int64_t b, Examine&& examine, Ends&& ends) {
    for (int64_t step = kFirstStep; a < b && !s.done; step = std::min(2 * step, kStep)) {
      const int64_t to = std::min(b, a + step);
      if (!Charge(a, to, true)) return false;
      m_found.clear();
      examine(a, to, m_found);
      if (ConsiderFound(s, m_found, ends)) return true;
      a = to;
    }
    return false;
  }
  // The bytes of the device the scan has passed.
  uint64_t Passed() const { return m_start >= 0 && m_floor > m_start ? uint64_t(m_floor - m_start) : 0; }
  // Counts [a, b) examined. Bytes examined again are `limited` by the allowance: false
  // (nothing counted) past it.
  bool Charge(int64_t a, int64_t b, bool limited) {
    const uint64_t again = m_furthest > a ? uint64_t(std::min(b, m_furthest) - a) : 0;
    if (limited && again > 0 && m_again + again > kAgainFree + kAgainFactor * std::max(m_once, Passed())) return false;
    m_again += again;
    m_once += uint64_t(b - a) - again;
    m_furthest = std::max(m_furthest, b);
    return true;
  }

  // Makes the stretch kept run on to `data`, past the end of the kept one, while room
  // lasts; past it the stretch begins anew there.
  template <typename Examine>
  void Reach(int64_t data, Examine&& examine) {
    while (m_to < data && m_runs.size() < kMostKept) Extend(std::min(data, m_to + kStep), examine);
    if (m_to < data) Clear(data);
  }
  // Examines the bytes from the data up to the stretch kept, and keeps them in front of it
  // when room allows; otherwise the objects found answer the question alone. True when
  // answered before the stretch kept.
  template <typename Examine, typename Ends>
  bool Prepend(Search& s, Examine&& examine, Ends&& ends) {
    std::vector<Object> before;
    int64_t a = s.q.data;
    for (; a < m_from && m_runs.size() + before.size() < kMostKept; a = std::min(m_from, a + kStep))
      if (!Charge(a, std::min(m_from, a + kStep), true)) break;
      else examine(a, std::min(m_from, a + kStep), before);
    if (a == m_from) {
      for (auto o = before.rbegin(); o != before.rend(); ++o) AddFront(*o);
      m_from = s.q.data;
      return false;
    }
    return ConsiderFound(s, before, ends) || Alone(s, a, std::min(m_from, s.q.to), examine, ends);
  }
  void Clear(int64_t at) {
    m_runs.clear();
    m_slots.clear();
    m_base = 0;
    m_from = m_to = at;
  }
  template <typename Examine>
  void Extend(int64_t to, Examine&& examine) {
    Charge(m_to, to, false);
    m_found.clear();
    examine(m_to, to, m_found);
    for (const Object& o : m_found) AddBack(o);
    m_to = to;
  }
  void AddBack(const Object& o) {
    if (o.generation < 0 || o.generation >= (1 << 17)) return;
    const uint64_t key = Key(o.object, o.generation);
    const int64_t g = m_base + int64_t(m_runs.size());
    const auto [slot, added] = m_slots.try_emplace(key, Slot{g, g});
    if (!added) {
      Stored& last = Run(slot->second.last);
      if (last.length == o.length) {
        last.last = o.at;
        return;
      }
      last.next = g;
      slot->second.last = g;
    }
    m_runs.push_back({o.at, o.at, o.length, key, -1});
  }
  void AddFront(const Object& o) {
    if (o.generation < 0 || o.generation >= (1 << 17)) return;
    const uint64_t key = Key(o.object, o.generation);
    const auto slot = m_slots.find(key);
    if (slot != m_slots.end() && Run(slot->second.first).length == o.length) {
      Run(slot->second.first).first = o.at;
      return;
    }
    --m_base;
    m_runs.push_front({o.at, o.at, o.length, key, slot != m_slots.end() ? slot->second.first : -1});
    if (slot != m_slots.end()) slot->second.first = m_base;
    else m_slots.emplace(key, Slot{m_base, m_base});
  }

  std::deque<Stored> m_runs;  // in the order of their first objects
  int64_t m_base = 0;         // the number of the first run kept
  std::unordered_map<uint64_t, Slot> m_slots;
  std::vector<Object> m_found;
  int64_t m_from = 0, m_to = 0;  // every object whose number starts in [m_from, m_to) is kept
  int64_t m_floor = 0;
  int64_t m_furthest = -1;       // the furthest byte examined
  int64_t m_start = -1;          // the first floor: the scan has passed the bytes from there to the floor
  uint64_t m_once = 0, m_again = 0;
};

}  // namespace tovrel
