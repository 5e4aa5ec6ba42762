// Standard input as a file the module can open by name: the module reads PCX files only
// through their names, so `pcx load -` and `pcx info -` copy standard input to a temporary
// file first. The copy is removed when the object goes, on every path.
#ifndef TOOLS_INPUT_COPY_H
#define TOOLS_INPUT_COPY_H

#include <cstdint>
#include <string>

// Standard input gives bytes as they are (no text mode).
void StandardInputAsBytes();

class InputCopy {
  public:
    InputCopy() = default;
    InputCopy(const InputCopy&) = delete;
    InputCopy& operator=(const InputCopy&) = delete;
    ~InputCopy() { Remove(); }

    // Copies standard input to its end; false with a reason for people.
    bool Make(std::string* problem);

    // The name to give the module.
    const std::string& Path() const { return path_; }

  private:
    void Remove();

    std::string path_;
    std::string removeAtEnd_;  // a name still to delete, where the file could not go at once
    intptr_t handle_ = -1;
};

#endif  // TOOLS_INPUT_COPY_H
