// libostrel.so: reference-counted values behind generation-checked 32-bit handles.
//
// Handle layout: bits 0..19 hold the slot index, bits 20..31 the slot's generation (1..4095).
// The generation is never 0, so no handle is 0 and every number below 2^20 is invalid. Slots
// whose index has zero low 16 bits (0, 65536, ...) are never handed out, so no handle has zero
// low 16 bits: an older packed request block tells itself from an aligned one by exactly those
// two bytes, which would otherwise be zero for one handle in 65536. Each
// time a slot's value is freed its generation moves on, so a handle kept past its last
// hvRelease stops matching, even after the slot is reused, until that one slot has been reused
// 4095 times. Freed slots queue first in, first out: reuse spreads over every free slot, which
// pushes that wrap-around as far away as the table allows.
//
// All state sits behind one lock. Values never move in memory (the table grows by whole
// chunks that stay put), so the pointer hvGetString hands out survives the table growing.
// Releasing and deep copying walk nested arrays with explicit work lists, never recursion, so
// nesting depth is bounded by the table size and not by the thread's stack.

#include "ostrel.h"
#include "ostrel_testing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr unsigned kSlotBits = 20;
constexpr uint32_t kSlotMask = (uint32_t{1} << kSlotBits) - 1;
constexpr uint32_t kSlotCount = kSlotMask + 1;
constexpr uint32_t kMaxGeneration = UINT32_MAX >> kSlotBits;
constexpr uint32_t kChunkSlots = 4096;
constexpr uint32_t kChunkCount = kSlotCount / kChunkSlots;
constexpr uint32_t kNoSlot = UINT32_MAX;
constexpr uint32_t kHandleLowMask = 0xFFFF;
// Index and count arguments count only their low 16 bits, so an element past 65535 could never
// be addressed: arrays stop growing there.
constexpr unsigned kIndexMask = 0xFFFF;
constexpr std::size_t kMaxElements = kIndexMask;

enum class Kind : uint8_t { Empty, Int, Double, Text, Array };

// What a value holds; moved and swapped as a whole so that replacing content never throws.
struct Content {
    Kind kind = Kind::Empty;
    unsigned dimType = 0; // as given to hvDim; recorded, not interpreted
    int32_t i = 0;
    double d = 0.0;
    std::string text;
    // A text whose bytes are shared (lent by hvShareString or adopted by hvAdoptString) is held
    // here instead of in text, never written to: a set replaces it.
    std::shared_ptr<const char> shared;
    std::size_t sharedSize = 0;
    // Handles, each holding one reference of this array's own. Arrays never reach themselves
    // (append and set refuse cycles), so the values form a DAG and freeing always terminates.
    std::vector<HVALUE> elems;
};

struct Node {
    uint32_t generation = 1;
    uint32_t refs = 0;       // 0: free, or freed and waiting on the dying stack
    uint32_t holders = 0;    // array entries naming this value; each one also holds a ref
    uint32_t next = kNoSlot; // link in the free queue or the dying stack
    uint64_t mark = 0;       // visit stamp of the cycle search
    Content c;
};

struct Chunk {
    Node nodes[kChunkSlots];
};

// The table's lock: every call takes it once, for one operation on the table, and nothing is
// waited for while it is held. Taking it is one atomic exchange while no other thread holds
// it; giving it back is a plain store (on x86 an ordinary store), so a call pays one atomic
// operation, not two, and a host's variable write makes several calls. A thread that finds it
// held spins a while, since most operations end within a microsecond, then yields the
// processor between looks, so that a holder with a long one (a large text or array copied)
// gets it.
class TableLock {
  public:
    void lock() noexcept {
        if (!m_held.exchange(true, std::memory_order_acquire))
            return;
        for (unsigned looks = 0;;) {
            while (m_held.load(std::memory_order_relaxed)) {
                if (looks < kSpins) {
                    Pause();
                    ++looks;
                } else {
                    std::this_thread::yield();
                }
            }
            if (!m_held.exchange(true, std::memory_order_acquire))
                return;
        }
    }
    void unlock() noexcept { m_held.store(false, std::memory_order_release); }

  private:
    static constexpr unsigned kSpins = 128;
    static void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    std::atomic<bool> m_held{false};
};

// Every member function expects mu to be held by the caller.
class Table {
  public:
    TableLock mu;

    Node& node(uint32_t slot) noexcept {
        return chunks_[slot / kChunkSlots]->nodes[slot % kChunkSlots];
    }

    HVALUE handleOf(uint32_t slot) noexcept { return (node(slot).generation << kSlotBits) | slot; }

    // The node a handle names, or null for a handle that is stale or was never given out.
    Node* find(HVALUE h) noexcept {
        const uint32_t slot = h & kSlotMask;
        const uint32_t generation = h >> kSlotBits;
        if (generation == 0 || slot >= used_)
            return nullptr;
        Node& n = node(slot);
        if (n.refs == 0 || n.generation != generation)
            return nullptr;
        return &n;
    }

    // A fresh empty value with one reference, or kNoSlot when the table is full or out of
    // memory.
    uint32_t allocate() noexcept {
        uint32_t slot;
        if (freeHead_ != kNoSlot) {
            slot = freeHead_;
            freeHead_ = node(slot).next;
            if (freeHead_ == kNoSlot)
                freeTail_ = kNoSlot;
        } else {
            if ((used_ & kHandleLowMask) == 0 && used_ < kSlotCount)
                ++used_; // see the handle layout: never a slot with zero low 16 bits
            if (used_ >= kSlotCount)
                return kNoSlot;
            Chunk*& chunk = chunks_[used_ / kChunkSlots];
            if (chunk == nullptr) {
                chunk = new (std::nothrow) Chunk;
                if (chunk == nullptr)
                    return kNoSlot;
            }
            slot = used_++;
        }
        Node& n = node(slot);
        n.refs = 1;
        n.holders = 0;
        n.next = kNoSlot;
        ++live_;
        return slot;
    }

    // A fresh value whose one reference belongs to the array entry it is about to fill.
    uint32_t allocateHeld() noexcept {
        const uint32_t slot = allocate();
        if (slot != kNoSlot)
            node(slot).holders = 1;
        return slot;
    }

    // Drops one reference; a value losing its last one waits on the dying stack for drain().
    void unref(uint32_t slot) noexcept {
        Node& n = node(slot);
        if (--n.refs == 0) {
            n.next = dying_;
            dying_ = slot;
        }
    }

    // Takes an element into an array entry: one reference more, one holder more.
    void hold(uint32_t slot) noexcept {
        Node& n = node(slot);
        ++n.refs;
        ++n.holders;
    }

    // An array entry lets go of its element.
    void unhold(uint32_t slot) noexcept {
        --node(slot).holders;
        unref(slot);
    }

    void unholdAll(const std::vector<HVALUE>& elements) noexcept {
        for (HVALUE h : elements)
            unhold(h & kSlotMask);
    }

    // Frees every value on the dying stack, and the elements that lose their last reference
    // with it. Allocates nothing, so releasing cannot fail.
    void drain() noexcept {
        while (dying_ != kNoSlot) {
            const uint32_t slot = dying_;
            Node& n = node(slot);
            dying_ = n.next;
            Content old = std::move(n.c);
            n.c = Content{};
            unholdAll(old.elems);
            n.generation = n.generation == kMaxGeneration ? 1 : n.generation + 1;
            n.next = kNoSlot;
            if (freeTail_ == kNoSlot)
                freeHead_ = slot;
            else
                node(freeTail_).next = slot;
            freeTail_ = slot;
            --live_;
        }
    }

    // Gives n new content and releases what it held before.
    void replace(Node& n, Content&& fresh) noexcept {
        Content old = std::move(n.c);
        n.c = std::move(fresh);
        unholdAll(old.elems);
        drain();
    }

    // Whether target is `from` itself or nested in it at any depth, i.e. whether putting `from`
    // into target would close a cycle. Throws std::bad_alloc when its work list cannot grow.
    bool reaches(uint32_t from, uint32_t target) {
        if (from == target)
            return true;
        // Without holders, target is nested in nothing: this spares the walk when trees are
        // built bottom up, which would otherwise cost time quadratic in the depth.
        if (node(target).holders == 0 || node(from).c.kind != Kind::Array)
            return false;
        const uint64_t stamp = ++stamp_;
        node(from).mark = stamp;
        std::vector<uint32_t> todo{from};
        while (!todo.empty()) {
            const uint32_t slot = todo.back();
            todo.pop_back();
            for (HVALUE e : node(slot).c.elems) {
                const uint32_t es = e & kSlotMask;
                if (es == target)
                    return true;
                Node& en = node(es);
                if (en.c.kind == Kind::Array && en.mark != stamp) {
                    en.mark = stamp;
                    todo.push_back(es);
                }
            }
        }
        return false;
    }

    // A fresh value (one reference) holding a deep copy of src: every nested array is copied
    // into fresh values too, shared elements once per place they appear. kNoSlot on failure,
    // with everything built so far released again.
    uint32_t deepCopy(uint32_t src) noexcept {
        const uint32_t root = allocate();
        if (root == kNoSlot)
            return kNoSlot;
        struct Pending {
            uint32_t from, to;
        };
        try {
            std::vector<Pending> todo{{src, root}};
            while (!todo.empty()) {
                const Pending p = todo.back();
                todo.pop_back();
                const Content& from = node(p.from).c;
                Content& to = node(p.to).c;
                to.kind = from.kind;
                to.dimType = from.dimType;
                to.i = from.i;
                to.d = from.d;
                to.text = from.text;
                to.shared = from.shared;
                to.sharedSize = from.sharedSize;
                to.elems.reserve(from.elems.size());
                for (HVALUE e : from.elems) {
                    const uint32_t fresh = allocateHeld();
                    if (fresh == kNoSlot)
                        throw std::bad_alloc();
                    // Owned by `to` at once, so the release below reaches it on failure.
                    to.elems.push_back(handleOf(fresh));
                    todo.push_back({e & kSlotMask, fresh});
                }
            }
        } catch (...) {
            unref(root);
            drain();
            return kNoSlot;
        }
        return root;
    }

    unsigned live() const noexcept { return live_; }

  private:
    Chunk* chunks_[kChunkCount] = {};
    uint32_t used_ = 0; // slots below this have been handed out at least once
    uint32_t freeHead_ = kNoSlot;
    uint32_t freeTail_ = kNoSlot;
    uint32_t dying_ = kNoSlot;
    unsigned live_ = 0;
    uint64_t stamp_ = 0;
};

// Never destroyed: a host or another library may still release values from its own static
// destructors after this library's would have run.
Table& table() {
    static Table* const t = new Table;
    return *t;
}

std::atomic<unsigned> gFailCreate{0};
std::atomic<unsigned> gFailDim{0};
std::atomic<unsigned> gRefusedReleases{0};

// Counts one call against a seam; true for the one call that must fail.
bool seamFires(std::atomic<unsigned>& countdown) noexcept {
    unsigned n = countdown.load();
    while (n != 0) {
        if (countdown.compare_exchange_weak(n, n - 1))
            return n == 1;
    }
    return false;
}

// Runs an exported function's body; any exception (std::bad_alloc) becomes the function's
// failure result instead of crossing the C boundary.
template <class R, class F> R guarded(R onFailure, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return onFailure;
    }
}

template <class F> void guarded(F&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

// One number or text that a set function writes.
struct Scalar {
    Kind kind;
    int32_t i = 0;
    double d = 0.0;
    const char* text = nullptr; // kind Text: the bytes, len of them
    std::size_t len = 0;
};

Scalar intScalar(int32_t v) {
    return Scalar{Kind::Int, v};
}
Scalar doubleScalar(double v) {
    return Scalar{Kind::Double, 0, v};
}
Scalar textScalar(const char* s) {
    return Scalar{Kind::Text, 0, 0.0, s != nullptr ? s : "", s != nullptr ? std::strlen(s) : 0};
}

Content contentOf(const Scalar& v) {
    Content c;
    c.kind = v.kind;
    c.i = v.i;
    c.d = v.d;
    if (v.kind == Kind::Text)
        c.text.assign(v.text, v.len);
    return c;
}

// Gives content that holds no elements the scalar where it is, as contentOf would make it:
// nobody can tell the two apart, and a text that fits the memory already there allocates
// nothing. A text much larger than the new one is let go instead (false), so that a value
// never keeps more memory than about twice what it holds. Throws std::bad_alloc with c as it
// was.
bool assignInPlace(Content& c, const Scalar& v) {
    constexpr std::size_t kAlwaysKept = 256;
    if (c.kind == Kind::Array || !c.elems.empty() || c.shared ||
        c.text.capacity() > std::max(kAlwaysKept, 2 * v.len))
        return false;
    if (v.kind == Kind::Text)
        c.text.assign(v.text, v.len);
    else
        c.text.clear();
    c.kind = v.kind;
    c.dimType = 0;
    c.i = v.i;
    c.d = v.d;
    return true;
}

void setContent(HVALUE h, Content&& fresh) {
    Table& t = table();
    std::lock_guard lock(t.mu);
    if (Node* n = t.find(h))
        t.replace(*n, std::move(fresh));
}

void setContent(HVALUE h, const Scalar& v) {
    Table& t = table();
    std::lock_guard lock(t.mu);
    Node* n = t.find(h);
    if (n == nullptr || assignInPlace(n->c, v))
        return;
    t.replace(*n, contentOf(v));
}

// Puts a fresh value holding v at index of array h, releasing the array's reference to the
// element that was there. Holders of the old element keep it unchanged.
void setElementContent(HVALUE h, unsigned index, const Scalar& v) {
    Table& t = table();
    std::lock_guard lock(t.mu);
    Node* n = t.find(h);
    index &= kIndexMask;
    if (n == nullptr || n->c.kind != Kind::Array || index >= n->c.elems.size())
        return;
    // An element that nothing but this entry holds (no handle lent out, no other array) and
    // that holds no elements itself takes the new content where it is: nobody can tell it
    // from a fresh value.
    Node& current = t.node(n->c.elems[index] & kSlotMask);
    if (current.refs == 1 && current.holders == 1 && current.c.kind != Kind::Array) {
        if (!assignInPlace(current.c, v))
            current.c = contentOf(v);
        return;
    }
    Content fresh = contentOf(v);
    const uint32_t slot = t.allocateHeld();
    if (slot == kNoSlot)
        return;
    t.node(slot).c = std::move(fresh);
    const HVALUE old = std::exchange(n->c.elems[index], t.handleOf(slot));
    t.unhold(old & kSlotMask);
    t.drain();
}

} // namespace

extern "C" {

OSTREL_API HVALUE hvCreate(void) {
    if (seamFires(gFailCreate))
        return 0;
    return guarded(HVALUE{0}, [] {
        Table& t = table();
        std::lock_guard lock(t.mu);
        const uint32_t slot = t.allocate();
        return slot == kNoSlot ? HVALUE{0} : t.handleOf(slot);
    });
}

OSTREL_API void hvAddRef(HVALUE h) {
    guarded([h] {
        Table& t = table();
        std::lock_guard lock(t.mu);
        Node* n = t.find(h);
        if (n != nullptr && n->refs != UINT32_MAX)
            ++n->refs;
    });
}

OSTREL_API void hvRelease(HVALUE h) {
    guarded([h] {
        Table& t = table();
        std::lock_guard lock(t.mu);
        const Node* n = t.find(h);
        if (n == nullptr)
            return;
        // The references that array entries hold are the arrays' own: a release that would
        // take one of them was not the caller's to make (a second release of an element, say).
        // Taking it would leave the array naming a freed slot, which the next value reuses.
        if (n->refs <= n->holders) {
            gRefusedReleases.fetch_add(1);
            return;
        }
        t.unref(h & kSlotMask);
        t.drain();
    });
}

OSTREL_API void hvCopy(HVALUE dst, HVALUE src) {
    guarded([dst, src] {
        if (dst == src)
            return;
        Table& t = table();
        std::lock_guard lock(t.mu);
        Node* d = t.find(dst);
        if (d == nullptr || t.find(src) == nullptr)
            return;
        // Copying into a separate value first keeps dst intact on failure and lets dst sit
        // anywhere inside src (or src inside dst): the copy reads src before dst changes.
        const uint32_t copy = t.deepCopy(src & kSlotMask);
        if (copy == kNoSlot)
            return;
        std::swap(d->c, t.node(copy).c);
        t.unref(copy);
        t.drain();
    });
}

OSTREL_API void hvClear(HVALUE h) {
    guarded([h] { setContent(h, Content{}); });
}

OSTREL_API int hvDim(HVALUE h, unsigned type, unsigned count) {
    if (seamFires(gFailDim))
        return 0;
    return guarded(0, [h, type, count] {
        Table& t = table();
        std::lock_guard lock(t.mu);
        Node* n = t.find(h);
        if (n == nullptr)
            return 0;
        Content fresh;
        fresh.kind = Kind::Array;
        fresh.dimType = type;
        fresh.elems.reserve(count & kIndexMask);
        for (unsigned k = 0; k < (count & kIndexMask); ++k) {
            const uint32_t slot = t.allocateHeld();
            if (slot == kNoSlot) {
                t.unholdAll(fresh.elems);
                t.drain();
                return 0;
            }
            fresh.elems.push_back(t.handleOf(slot));
        }
        t.replace(*n, std::move(fresh));
        return 1;
    });
}

OSTREL_API void hvSetInt(HVALUE h, int32_t v) {
    guarded([h, v] { setContent(h, intScalar(v)); });
}

OSTREL_API void hvSetDouble(HVALUE h, double d) {
    guarded([h, d] { setContent(h, doubleScalar(d)); });
}

OSTREL_API int hvGetInt(HVALUE h, int32_t* out) {
    if (out == nullptr)
        return 0;
    return guarded(0, [h, out] {
        Table& t = table();
        std::lock_guard lock(t.mu);
        const Node* n = t.find(h);
        if (n == nullptr)
            return 0;
        if (n->c.kind == Kind::Int) {
            *out = n->c.i;
            return 1;
        }
        if (n->c.kind != Kind::Double || !std::isfinite(n->c.d))
            return 0;
        const double whole = std::trunc(n->c.d);
        if (whole < -2147483648.0 || whole > 2147483647.0)
            return 0;
        *out = static_cast<int32_t>(whole);
        return 1;
    });
}

OSTREL_API int hvGetDouble(HVALUE h, double* out) {
    if (out == nullptr)
        return 0;
    return guarded(0, [h, out] {
        Table& t = table();
        std::lock_guard lock(t.mu);
        const Node* n = t.find(h);
        if (n == nullptr)
            return 0;
        if (n->c.kind == Kind::Int) {
            *out = static_cast<double>(n->c.i);
            return 1;
        }
        if (n->c.kind == Kind::Double) {
            *out = n->c.d;
            return 1;
        }
        return 0;
    });
}

OSTREL_API void hvSetString(HVALUE h, const char* s) {
    guarded([h, s] { setContent(h, textScalar(s)); });
}

OSTREL_API int hvGetString(HVALUE h, const char** out) {
    if (out == nullptr)
        return 0;
    return guarded(0, [h, out] {
        Table& t = table();
        std::lock_guard lock(t.mu);
        const Node* n = t.find(h);
        if (n == nullptr || n->c.kind != Kind::Text)
            return 0;
        *out = n->c.shared ? n->c.shared.get() : n->c.text.c_str();
        return 1;
    });
}

OSTREL_API int hvShareString(HVALUE h, const char** text, size_t* size, void** token) {
    if (text == nullptr || size == nullptr || token == nullptr)
        return 0;
    return guarded(0, [&] {
        // Made before the lock: freeing it on failure takes no lock either.
        auto held = std::make_unique<std::shared_ptr<const char>>();
        Table& t = table();
        std::lock_guard lock(t.mu);
        Node* n = t.find(h);
        if (n == nullptr || n->c.kind != Kind::Text)
            return 0;
        if (!n->c.shared) {
            // The bytes move once into a buffer of their own, which the value then shares.
            auto bytes = std::make_shared<const std::string>(std::move(n->c.text));
            n->c.text = std::string();
            n->c.sharedSize = bytes->size();
            n->c.shared = std::shared_ptr<const char>(bytes, bytes->c_str());
        }
        *held = n->c.shared;
        *text = n->c.shared.get();
        *size = n->c.sharedSize;
        *token = held.release();
        return 1;
    });
}

OSTREL_API void hvUnshareString(void* token) {
    delete static_cast<std::shared_ptr<const char>*>(token);
}

OSTREL_API int hvAdoptString(HVALUE h, const char* text, size_t size, void (*release)(void*),
                             void* context) {
    if (release == nullptr)
        return 0;
    std::shared_ptr<const char> bytes;
    try {
        bytes = std::shared_ptr<const char>(text,
                                            [release, context](const char*) { release(context); });
    } catch (...) {
        // shared_ptr's constructor has called the deleter.
        return 0;
    }
    if (text == nullptr || text[size] != '\0')
        return 0;
    Content fresh;
    fresh.kind = Kind::Text;
    fresh.sharedSize = size;
    fresh.shared = std::move(bytes);
    Table& t = table();
    std::unique_lock lock(t.mu);
    Node* n = t.find(h);
    if (n == nullptr) {
        lock.unlock();
        return 0; // fresh's bytes are released here, after the lock
    }
    t.replace(*n, std::move(fresh));
    return 1;
}

OSTREL_API void hvSetElementInt(HVALUE h, unsigned index, int32_t v) {
    guarded([h, index, v] { setElementContent(h, index, intScalar(v)); });
}

OSTREL_API void hvSetElementDouble(HVALUE h, unsigned index, double v) {
    guarded([h, index, v] { setElementContent(h, index, doubleScalar(v)); });
}

OSTREL_API void hvSetElementString(HVALUE h, unsigned index, const char* s) {
    guarded([h, index, s] { setElementContent(h, index, textScalar(s)); });
}

OSTREL_API int hvSetElement(HVALUE array, unsigned index, HVALUE element) {
    return guarded(0, [array, index, element] {
        Table& t = table();
        std::lock_guard lock(t.mu);
        Node* a = t.find(array);
        Node* e = t.find(element);
        const unsigned at = index & kIndexMask;
        if (a == nullptr || e == nullptr || a->c.kind != Kind::Array || at >= a->c.elems.size())
            return 0;
        if (e->refs == UINT32_MAX || t.reaches(element & kSlotMask, array & kSlotMask))
            return 0;
        // The new reference comes first: element may already be the one at index.
        t.hold(element & kSlotMask);
        const HVALUE old = std::exchange(a->c.elems[at], element);
        t.unhold(old & kSlotMask);
        t.drain();
        return 1;
    });
}

OSTREL_API int hvGetElement(HVALUE h, unsigned index, HVALUE* out) {
    if (out == nullptr)
        return 0;
    *out = 0;
    return guarded(0, [h, index, out] {
        Table& t = table();
        std::lock_guard lock(t.mu);
        const Node* n = t.find(h);
        const unsigned at = index & kIndexMask;
        if (n == nullptr || n->c.kind != Kind::Array || at >= n->c.elems.size())
            return 0;
        const HVALUE e = n->c.elems[at];
        Node& en = t.node(e & kSlotMask);
        if (en.refs == UINT32_MAX)
            return 0;
        ++en.refs;
        *out = e;
        return 1;
    });
}

OSTREL_API int hvIsNumber(HVALUE h) {
    return guarded(0, [h] {
        Table& t = table();
        std::lock_guard lock(t.mu);
        const Node* n = t.find(h);
        return n != nullptr && (n->c.kind == Kind::Int || n->c.kind == Kind::Double) ? 1 : 0;
    });
}

OSTREL_API int hvIsString(HVALUE h) {
    return guarded(0, [h] {
        Table& t = table();
        std::lock_guard lock(t.mu);
        const Node* n = t.find(h);
        return n != nullptr && n->c.kind == Kind::Text ? 1 : 0;
    });
}

OSTREL_API void hvAppend(HVALUE array, HVALUE element) {
    guarded([array, element] {
        Table& t = table();
        std::lock_guard lock(t.mu);
        Node* a = t.find(array);
        Node* e = t.find(element);
        if (a == nullptr || e == nullptr || e->refs == UINT32_MAX)
            return;
        // An empty value turns into an array; a number or a text is never overwritten by an
        // append.
        if (a->c.kind != Kind::Array && a->c.kind != Kind::Empty)
            return;
        if (a->c.elems.size() >= kMaxElements || t.reaches(element & kSlotMask, array & kSlotMask))
            return;
        a->c.elems.push_back(element);
        a->c.kind = Kind::Array;
        t.hold(element & kSlotMask);
    });
}

OSTREL_API int hvGetType(HVALUE h) {
    return guarded(HV_TYPE_INVALID, [h] {
        Table& t = table();
        std::lock_guard lock(t.mu);
        const Node* n = t.find(h);
        if (n == nullptr)
            return HV_TYPE_INVALID;
        switch (n->c.kind) {
        case Kind::Empty:
            return HV_TYPE_EMPTY;
        case Kind::Int:
            return HV_TYPE_INT;
        case Kind::Double:
            return HV_TYPE_DOUBLE;
        case Kind::Text:
            return HV_TYPE_STRING;
        case Kind::Array:
            return HV_TYPE_ARRAY;
        }
        return HV_TYPE_INVALID;
    });
}

OSTREL_API int hvGetCount(HVALUE h) {
    return guarded(0, [h] {
        Table& t = table();
        std::lock_guard lock(t.mu);
        const Node* n = t.find(h);
        return n != nullptr && n->c.kind == Kind::Array ? static_cast<int>(n->c.elems.size()) : 0;
    });
}

OSTREL_API unsigned hvLiveCount(void) {
    return guarded(0u, [] {
        Table& t = table();
        std::lock_guard lock(t.mu);
        return t.live();
    });
}

OSTREL_API void hvTestFailCreate(unsigned n) {
    gFailCreate.store(n);
}

OSTREL_API void hvTestFailDim(unsigned n) {
    gFailDim.store(n);
}

OSTREL_API unsigned hvTestRefusedReleases(void) {
    return gRefusedReleases.load();
}

} // extern "C"
