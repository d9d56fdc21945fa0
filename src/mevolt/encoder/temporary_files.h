// The temporary files an output is written under before it takes its final
// name, and how the program tells its own from anybody else's.
//
// A temporary file is hidden beside its final one: ".NAME.part-TAG.EXT",
// where TAG tells the writing process (its number, or host and number).
// Beside it lies its owner's mark, the same name followed by ".owner": a
// small file of this program's own making that records which file (device
// and inode) it marks, and that the writing process holds an exclusive lock
// on for as long as it writes. A file left by a run that was killed is
// recognised by that mark, never by its name alone: a file named like a
// temporary without a mark that names it, or whose mark somebody still
// holds, is never removed.
//
// Threads: a TTemporaryFile is used by one thread at a time;
// RemoveLeftTemporaries may run on any thread.
#pragma once

#include <filesystem>
#include <string>

namespace mevolt {

// The hidden temporary name beside AFinal, for the writer ATag.
std::filesystem::path TemporaryNameFor(const std::filesystem::path& AFinal, const std::string& ATag);

// A temporary file this process has made and marks as its own while it
// lives (or until Release).
class TTemporaryFile {
 public:
  TTemporaryFile() = default;
  ~TTemporaryFile();
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  // Creates the empty file AFile (which must not exist yet) and its mark,
  // and takes the mark's lock. False with the system's reason (errno is
  // EEXIST when a file of that name is there already); nothing is made
  // then.
  bool Claim(const std::filesystem::path& AFile, std::string& AError);
  // Claims a free name for AFinal's temporary: ATag's, else ATag-2, ATag-3...
  // past files that are there already. False with the reason.
  bool ClaimFor(const std::filesystem::path& AFinal, const std::string& ATag, std::string& AError);
  bool Claimed() const { return FMarkFd >= 0; }
  const std::filesystem::path& Path() const { return FPath; }
  // Removes the mark and lets its lock go; the file itself is the
  // caller's (renamed, kept or removed before).
  void Release();

 private:
  std::filesystem::path FPath;
  int FMarkFd = -1;  // the mark, locked while it is open
};

// Removes what runs killed before their end left beside AFinal: temporary
// files of its name whose mark names them and is held by no one, with
// their marks, and a mark of the file that became AFinal; a new listing of
// the folder takes what killed runs left of its other outputs too. Anything
// else is left alone. The folder is listed at most once a minute: a mark
// left in it since is found when the next listing is due.
void RemoveLeftTemporaries(const std::filesystem::path& AFinal);

}  // namespace mevolt
