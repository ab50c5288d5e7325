// Opening a database: every stage of Read in order, from the container to
// the check of every change and the compiled shapes, by the usual rules or
// the general ones; and ReadFile, which brings the file's bytes into memory
// once for all of them.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "strconv/strconv.h"
#include "wdb/open.h"

namespace wdb {

namespace {

// Errors of the file system read as the rest of the reader's messages do:
// "open x.wdb: no such file or directory".
Error sysError(std::string_view op, const std::string& path, int errnum) {
  std::string msg = std::strerror(errnum);
  if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z') msg[0] = static_cast<char>(msg[0] - 'A' + 'a');
  return Error::Sys(errnum, fmt::format("{} {}: {}", op, path, msg));
}

Error section(const Header& h, std::string_view name, const DirEntry** out) {
  const DirEntry* e = h.Dir(name);
  if (!e) return Errorf("no {} directory entry", strconv::Quote(name));
  *out = e;
  return Error();
}

Error inside(Bytes d, const DirEntry& e) {
  if (!fits(e.Offset, e.Length, d.size())) {
    return Errorf(ErrorKind::CutShort, "section {} at {:#x}+{} runs past the file", strconv::Quote(e.Name), e.Offset, e.Length);
  }
  return Error();
}

// readAll reads what a descriptor that cannot be mapped (a pipe, a device)
// yields up to its end.
Error readAll(int fd, const std::string& path, std::shared_ptr<const void>* storage, Bytes* out) {
  auto buf = std::make_shared<std::vector<uint8_t>>();
  size_t n = 0;
  for (;;) {
    if (buf->size() - n < 65536) buf->resize(std::max<size_t>(2 * buf->size(), n + 65536));
    ssize_t got = ::read(fd, buf->data() + n, buf->size() - n);
    if (got < 0) {
      if (errno == EINTR) continue;
      return sysError("read", path, errno);
    }
    if (got == 0) break;
    n += static_cast<size_t>(got);
  }
  buf->resize(n);
  *out = Bytes(buf->data(), n);
  *storage = std::move(buf);
  return Error();
}

// readPages reads every page of every arena in arena order, the sixth stage
// of Read, into a store that holds at most budget bytes of them.
Error readPages(File* f, Bytes d, uint64_t budget, bool onePass) {
  Model& m = FileAccess::model(*f);
  auto en = std::unique_ptr<Engine, EngineDeleter>(new Engine());
  en->d = d;
  m.Raw.Pages.assign(m.Raw.Arenas.size(), {});
  for (size_t k = 0; k < m.Raw.Arenas.size(); ++k) {
    m.Raw.Pages[k].resize(m.Raw.Arenas[k].Pages.size());
    for (size_t j = 0; j < m.Raw.Pages[k].size(); ++j) m.Raw.Pages[k][j].Ref = m.Raw.Arenas[k].Pages[j];
  }
  en->store.init(d, m.Raw.Arenas, budget / kPageSize);
  if (onePass) {
    // Each page is checked by the pass that first inflates it. The arenas
    // are taken to be in time order, as the simulator writes them; the
    // merged walk finds out when one is not.
    en->onePass = true;
    en->store.checkFirst(m.Raw.Pages);
    FileAccess::engineSlot(*f) = std::move(en);
    return Error();
  }
  if (!en->store.keepsAll()) {
    // Pages that are not kept are checked by the open's walk over the
    // changes, which then inflates each page once instead of twice.
    en->checked.assign(en->store.count(), false);
    FileAccess::engineSlot(*f) = std::move(en);
    return Error();
  }
  for (size_t k = 0; k < m.Raw.Pages.size(); ++k) {
    uint64_t last = 0;
    for (size_t j = 0; j < m.Raw.Pages[k].size(); ++j) {
      const uint8_t* pg = nullptr;
      if (Error e = en->store.fill(k, j, &m.Raw.Pages[k][j], &pg)) return e;
      RecordIter it(pageRecords(pg), m.Raw.Pages[k][j].Count);
      for (Record r; it.Next(&r); last = r.Time) en->monotonic &= r.Time >= last;
    }
  }
  FileAccess::engineSlot(*f) = std::move(en);
  return Error();
}

// checkPages finishes the check of the pages that a walk has not read, in
// arena order: the first page of the file that fails is the one reported,
// wherever the walk stopped.
Error checkPages(File* f) {
  Model& m = FileAccess::model(*f);
  Engine& en = *FileAccess::engine(*f);
  if (en.checked.empty()) return Error();
  for (size_t k = 0; k < m.Raw.Pages.size(); ++k) {
    uint64_t last = 0;
    for (size_t j = 0; j < m.Raw.Pages[k].size(); ++j) {
      const size_t g = en.store.global(k, j);
      if (g == en.failedPage) {
        // Read again for its error: the walk's was kept by the walk.
        const uint8_t* pg = nullptr;
        Page info;
        Error e = en.store.fill(k, j, &info, &pg);
        return e ? e : Errorf("page at {:#x} failed and then did not", m.Raw.Pages[k][j].Ref.Offset);
      }
      if (en.checked[g]) continue;
      const uint8_t* pg = nullptr;
      if (Error e = en.store.fill(k, j, &m.Raw.Pages[k][j], &pg)) return e;
      RecordIter it(pageRecords(pg), m.Raw.Pages[k][j].Count);
      for (Record r; it.Next(&r); last = r.Time) en.monotonic &= r.Time >= last;
      en.store.release(k, j);
      en.checked[g] = true;
    }
  }
  en.checked.clear();
  return Error();
}

// markUnclosed marks as logged, in a simulation that was never closed or a
// file cut short, every object whose place meets a record of the listed
// pages and whose arenas all list pages, and finds the time up to which they
// are complete. The pages the arena records do not list yet carry no arena
// number: they cannot be read, so an arena's listed pages are all there is
// of it; in a file cut short, they are the ones the open kept. Logged
// ranges, when the header has them, bound the objects further.
Error markUnclosed(File* f, const Cut* cut) {
  Model& m = FileAccess::model(*f);
  Engine& en = *FileAccess::engine(*f);
  if (Error e = checkPages(f)) return e;
  const size_t na = m.Raw.Pages.size();
  // Which bytes of the handle space the listed records write.
  const uint64_t span = na * kArenaSpan;
  std::vector<uint64_t> written((span + 63) / 64, 0);
  std::vector<uint64_t> last(na, 0);
  // Per arena, the bytes the last record of its last page writes, when a
  // write may go on past that page in one the file has lost: the arena was
  // cut and the page may have been flushed because the next chunk did not
  // fit. A page with room for the largest chunk was flushed for another
  // reason, and its last write is whole.
  struct Tail {
    uint64_t time = 0, from = 0, to = 0;
    bool open = false;
  };
  std::vector<Tail> tail(na);
  for (size_t k = 0; k < na; ++k) {
    for (size_t j = 0; j < m.Raw.Pages[k].size(); ++j) {
      // A kept page lies wholly inside the file: one that does not read is
      // damage, never taken for the cut.
      const uint8_t* pg = nullptr;
      if (Error e = en.store.page(k, j, &pg)) return e;
      RecordIter it(pageRecords(pg), m.Raw.Pages[k][j].Count);
      const uint8_t* used = pageRecords(pg);
      Tail& t = tail[k];
      for (Record r; it.Next(&r);) {
        last[k] = std::max(last[k], r.Time);
        const uint64_t a = k * kArenaSpan + r.Key;
        const uint64_t b = std::min<uint64_t>(span, a + r.Data.size());
        for (uint64_t x = a; x < b; ++x) written[x / 64] |= uint64_t{1} << (x % 64);
        t = {r.Time, a, a + r.Data.size(), false};
        used = r.Data.data() + r.Data.size();
      }
      const bool lastPage = j + 1 == m.Raw.Pages[k].size();
      const bool stopped = cut && k < cut->stops.size() && !cut->stops[k].empty();
      const auto room = static_cast<uint64_t>(pg + kPageSize - used);
      t.open = lastPage && stopped && m.Raw.Pages[k][j].Count > 0 && room < kRecordHead.size + kMaxChunk;
      en.store.release(k, j);
    }
  }
  // How many written bytes lie before each word: an object of any size
  // asks in constant time.
  std::vector<uint64_t> before(written.size() + 1, 0);
  for (size_t w = 0; w < written.size(); ++w) before[w + 1] = before[w] + std::popcount(written[w]);
  auto count = [&](uint64_t x) {  // written bytes before x
    const uint64_t w = x / 64, bit = x % 64;
    return before[w] + (bit ? std::popcount(written[w] & ((uint64_t{1} << bit) - 1)) : 0);
  };
  en.decls.resize(m.Decls.size());
  const auto& ranges = m.Raw.Header.Logged;
  auto inRanges = [&](uint64_t i) {
    if (ranges.empty()) return true;
    // readHeader has checked that the ranges are sorted and apart.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), i, [](uint64_t x, const auto& r) { return x < r.first; });
    return it != ranges.begin() && i <= std::prev(it)->second;
  };
  bool any = false;
  uint64_t complete = UINT64_MAX;
  int64_t where = -1;
  for (size_t i = 0; i < m.Objects.size(); ++i) {
    Object& o = m.Objects[i];
    if (!inRanges(i) || !validDecl(*f, o.Decl)) continue;
    sizeDecl(*f, m.Decls[o.Decl.Index], o.Offset != 0, &en.decls[o.Decl.Index]);
    Plan pl;
    if (planObject(*f, o, &pl)) continue;
    const Place& p = pl.place;
    // An object in an arena with no listed (or no kept) page is unknown
    // there from the start: it is left out.
    bool listed = p.last < na && p.start < p.end && p.end <= span;
    for (uint64_t k = p.first; listed && k <= p.last; ++k) listed = !m.Raw.Pages[k].empty();
    if (!listed || count(p.end) == count(p.start)) continue;
    o.Logged = true;
    any = true;
    for (uint64_t k = p.first; k <= p.last; ++k) {
      if (last[k] < complete) where = static_cast<int64_t>(k);
      complete = std::min(complete, last[k]);
    }
  }
  m.Format.Complete = any ? complete : 0;
  m.Format.CompleteArena = where;
  // The export runs up to Complete, so only a write cut in two at that very
  // time can reach it, and then as a value half old and half new: the
  // change is left out of the objects it touches, and only that change.
  for (size_t k = 0; any && k < na; ++k) {
    const Tail& t = tail[k];
    if (!t.open || t.time != complete) continue;
    for (size_t i = 0; i < m.Objects.size(); ++i) {
      if (!m.Objects[i].Logged) continue;
      Plan pl;
      if (planObject(*f, m.Objects[i], &pl)) continue;
      if (pl.place.start < t.to && t.from < pl.place.end) en.lostAtComplete.push_back(i);
    }
  }
  return Error();
}

// checkChanges marks the logged objects and assembles every change once as
// a test of the whole database: the last stage of Read.
Error checkChanges(File* f, bool unclosed, const Cut* cut) {
  Model& m = FileAccess::model(*f);
  const uint64_t n = m.Objects.size();
  Engine& en = *FileAccess::engine(*f);
  for (const auto& [lo, hi] : m.Raw.Header.Logged) {
    if (hi >= n) {
      // Every page is checked before the objects are, unless the passes
      // check them.
      if (Error e = checkPages(f)) return e;
      return Errorf("logged range [{}, {}] names an object past the {} objects", lo, hi, n);
    }
  }
  m.Format.Unclosed = unclosed && !m.Format.Capture && m.Raw.Header.EndTime == 0 && m.Raw.Header.Logged.empty() &&
                      !m.Raw.Header.MarkerOffset;
  // In a file cut short a logged object, or a probe of a capture, may have
  // lost every page of an arena it lies in: the objects are told by what
  // the kept pages write, as in a simulation never closed, within the
  // logged ranges when those were read.
  if (m.Format.Unclosed || cut) {
    if (Error e = markUnclosed(f, cut)) return e;
  } else {
    // A hardware capture names no logged ranges, yet its pages hold every
    // probe: each of its objects is logged.
    if (m.Format.Capture)
      for (Object& o : m.Objects) o.Logged = true;
    for (const auto& [lo, hi] : m.Raw.Header.Logged)
      for (uint64_t i = lo; i <= hi; ++i) m.Objects[i].Logged = true;
  }

  // What each declaration of a logged object asks of its type, once.
  en.decls.resize(m.Decls.size());
  for (const Object& o : m.Objects)
    if (o.Logged && validDecl(*f, o.Decl)) sizeDecl(*f, m.Decls[o.Decl.Index], o.Offset != 0, &en.decls[o.Decl.Index]);

  // The largest value at each handle that holds fields, found once here
  // rather than once per field or bit field that lies inside it.
  std::vector<uint64_t> hosts;
  for (const Object& o : m.Objects)
    if (o.Logged && o.Offset != 0) hosts.push_back(o.Handle);
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  if (!hosts.empty()) {
    for (uint64_t h : hosts) en.wholes.push_back({h, 0});
    for (const Object& p : m.Objects) {
      if (p.Offset != 0 || !validDecl(*f, p.Decl)) continue;
      auto it = std::lower_bound(en.wholes.begin(), en.wholes.end(), std::make_pair(p.Handle, uint64_t{0}));
      if (it == en.wholes.end() || it->first != p.Handle) continue;
      Sizing& z = en.decls[p.Decl.Index];
      sizeDecl(*f, m.Decls[p.Decl.Index], false, &z);
      if (!z.bytesErr && z.bytes > 0) it->second = std::max(it->second, static_cast<uint64_t>(z.bytes));
    }
  }

  // The passes assemble the changes they read, and check them as they go.
  if (en.onePass) return Error();

  auto failed = [&](size_t i, const Error& e) { return Wrapf(e, "object {} ({})", i, f->ObjectPath(ObjectId(i))); };
  auto eachObject = [&]() -> Error {
    std::vector<size_t> all(m.Objects.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    size_t at = 0;
    if (Error e = byObjects(*f, all, &at, [](uint64_t, size_t, Bytes) {}, true))
      return failed(at, e);
    return Error();
  };
  // Records out of time order within an arena leave no merged walk: each
  // object on its own. So too when every page is kept: the index of the
  // records by address that this builds is the one the readers by object
  // use next, and an object whose every record holds it whole is checked
  // without a look at its records.
  if (!en.monotonic || en.store.keepsAll()) return eachObject();

  // One pass over every record checks every object, and the pages as it
  // reads them; the first object in table order that fails is the one
  // reported, and only when no page does.
  Merge mg(*f, en.store.keepsAll());
  if (!en.checked.empty()) mg.checking(&m.Raw.Pages);
  for (size_t i = 0; i < m.Objects.size(); ++i)
    if (m.Objects[i].Logged) mg.add(i);
  Error walk = mg.run(Window(), [](uint64_t, std::span<const Changed>) {});
  if (Error e = checkPages(f)) return e;
  if (mg.unordered()) {
    en.monotonic = false;
    return eachObject();
  }
  if (walk) return walk;
  for (Member& x : mg.members()) {
    if (!x.err && !x.any)
      x.err = Errorf("object handle {:#x} is logged but has no records", m.Objects[x.object].Handle);
    if (x.err) return failed(x.object, x.err);
  }
  return Error();
}


// readBy runs every stage of the open with the container rules of layout;
// general says they are the general rules, whose reading fills in Format.
Error readBy(Bytes d, const ContainerLayout& layout, bool general, File* out, const ReadOptions& opt) {
  File f;
  Model& m = FileAccess::model(f);
  // Only the general rules read a file cut short for what it holds: a file
  // of the usual shape gives the usual reading's verdict whatever it holds.
  Cut cutAt;
  Cut* cut = general && opt.CutShort ? &cutAt : nullptr;
  if (Error err = readHeader(d, layout, &m.Raw.Header, cut)) return err;

  const DirEntry* rtti = nullptr;
  const DirEntry* dbg = nullptr;
  if (Error err = section(m.Raw.Header, "Xilinx RTTI", &rtti)) return err;
  if (Error err = section(m.Raw.Header, "Xilinx DBG", &dbg)) return err;
  // Even in a file cut short the two sections must be whole: without the
  // types and the hierarchy no change can be named.
  if (Error err = inside(d, *rtti)) return err;
  if (Error err = inside(d, *dbg)) return err;

  if (general) {
    // What the later stages must know before they read: the general rules
    // hold, a file with no producer name is a hardware capture, and a table
    // that does not start right after the fixed header is the second layout.
    m.Format.General = true;
    m.Format.Capture = cstring(d.subspan(layout.producer.pos, layout.producer.width)).empty();
    m.Format.SecondLayout = arenaTable(layout, m.Raw.Header) != static_cast<uint64_t>(layout.arenaSlot.pos);
  }

  if (Error err = readTypes(d, *rtti, m.Format, &m.Types)) return err;
  FileAccess::walks(f) = walkAll(m.Types);
  if (Error err = readDebug(&f, d, *dbg)) return err;

  if (Error err = readPageDir(d, layout, m.Raw.Header, &m.Raw.Arenas, cut)) return err;
  if (Error err = readPages(&f, d, opt.PageBudget, opt.OnePass)) return err;
  m.Format.CutShort = cutAt.any();
  if (m.Format.CutShort) m.Format.CutAt = d.size();

  if (Error err = checkChanges(&f, opt.Unclosed, m.Format.CutShort ? &cutAt : nullptr)) return err;
  if (m.Format.CutShort) {
    // The place that matters to the user is where the arena that ends the
    // waveform lost its pages; with no such arena, where the copy stopped.
    const int64_t k = m.Format.CompleteArena;
    const bool stopped = k >= 0 && static_cast<size_t>(k) < cutAt.stops.size() && !cutAt.stops[k].empty();
    m.Format.CutPlace = stopped ? cutAt.stops[k] : cutAt.place;
  }
  compileShapes(&f);

  *out = std::move(f);
  return Error();
}

// usualShape tells whether the general rules see a file the usual reading is
// the judge of: a "Xilinx Simulator" file with the arena table right after
// the fixed header and a debug section of the version the usual reading
// reads. A file whose debug section they cannot even find counts as one.
bool usualShape(Bytes d) {
  const ContainerLayout& l = generalLayout();
  Header h;
  if (readHeader(d, l, &h)) return true;
  const DirEntry* dbg = h.Dir("Xilinx DBG");
  if (!dbg || !fits(dbg->Offset, dbg->Length, d.size())) return true;
  return cstring(d.subspan(dbg->Offset, dbg->Length)) == dbgFormats().front().magic &&
         arenaTable(l, h) == static_cast<uint64_t>(l.arenaSlot.pos) &&
         cstring(d.subspan(l.producer.pos, l.producer.width)) == l.producer.text;
}

}  // namespace

uint64_t arenaTable(const ContainerLayout& l, const Header& h) {
  if (l.trailerEntry.empty()) return static_cast<uint64_t>(l.arenaSlot.pos);
  // readHeader has found the entry and checked that the table ends at it.
  const DirEntry* ev = h.Dir(l.trailerEntry);
  return ev ? ev->Offset - l.arenaSlot.width * h.ArenaOffsets.size() : 0;
}

Error readGeneral(Bytes d, File* out, const ReadOptions& opt) { return readBy(d, generalLayout(), true, out, opt); }

// The usual reading comes first and decides every file of its own shape,
// damaged or not, so those keep exactly their messages. Only a file of
// another shape that it refuses is read by the general rules, and when those
// refuse it too, the usual reading's message is the one given. A caller
// that is not bound to the usual reading's verdicts asks for the general
// rules alone.
Error Read(Bytes d, File* out, const ReadOptions& opt) {
  if (opt.General) return readGeneral(d, out, opt);
  Error usual = readBy(d, usualLayout(), false, out, opt);
  if (!usual || usualShape(d)) return usual;
  // The message stays the usual reading's, but the file is not of its
  // shape, so the general reading's verdict says what kind of fault it is.
  if (Error general = readGeneral(d, out, opt)) return usual.WithKind(general.kind());
  return Error();
}

Error ReadFile(const std::string& path, File* out, const ReadOptions& opt) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return sysError("open", path, errno);

  std::shared_ptr<const void> storage;
  Bytes d;
  Error err;
  bool mapped = false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    err = sysError("read", path, errno);
  } else if (S_ISDIR(st.st_mode)) {
    err = sysError("read", path, EISDIR);
  } else if (S_ISREG(st.st_mode)) {
    // A mapping costs no copy and no memory up front, however large the
    // file; pages are brought in as the stages touch them. An empty file
    // cannot be mapped and has nothing to read.
    const size_t size = static_cast<size_t>(st.st_size);
    if (size > 0) {
      void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (m == MAP_FAILED) {
        err = readAll(fd, path, &storage, &d);
      } else {
        storage = std::shared_ptr<const void>(m, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
        d = Bytes(static_cast<const uint8_t*>(m), size);
        mapped = true;
      }
    }
  } else {
    err = readAll(fd, path, &storage, &d);
  }
  ::close(fd);
  if (err) return err;

  File f;
  if (Error e = Read(d, &f, opt)) return Wrapf(e, "{}", path);
  if (mapped)
    if (Engine* en = FileAccess::engine(f)) en->store.giveBack();
  FileAccess::storage(f) = std::move(storage);
  *out = std::move(f);
  return Error();
}

}  // namespace wdb
