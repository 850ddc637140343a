#pragma once

#include <cstdint>
#include <exception>
#include <ios>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

#include "os_common/exception_handling/printableInterface.h"

// Base of every exception of the flash engine.
//
// A throw site constructs the exception from its source file and line and
// appends the values that explain the failure with operator<<:
//
//     throw LogStreamBase::FailedWriteException(__FILE__, __LINE__)
//         << "wrote " << written << " of " << std::hex << std::showbase << size;
//
// The insertion operators return the exception's own (most derived) type, so
// the throw expression throws that type. Manipulators insert no text; they
// change how the numbers inserted after them into the same exception are
// written. Insertions never throw.
//
// what() of a caught exception is the message, then "\n\t" and the detail when
// there is one; toString() puts "file:line: " in front.
//
// Derived exception classes are declared inside the class that throws them,
// one line each:
//
//     class LogStreamBase {
//     public:
//         CP_DECLARE_EXCEPTION(LogStreamException, RuntimeExceptionBase, "Log stream error");
//         CP_DECLARE_EXCEPTION(FailedWriteException, LogStreamException, "Failed to write");
//     };
//
// A class declared this way may itself be the base of further classes: its
// protected (message, file, line) constructor passes the derived message on.
class RuntimeExceptionBase : public PrintableInterface, public std::exception {
public:
    RuntimeExceptionBase(const std::string& message, const std::string& file, std::int32_t line);
    explicit RuntimeExceptionBase(const std::exception& wrapped);
    RuntimeExceptionBase(const RuntimeExceptionBase& other);
    ~RuntimeExceptionBase() override;

    std::string toString() const override;
    virtual std::string compose(bool withLocation) const;
    virtual std::string getText() const;
    virtual std::string getLocation() const;

    const char* what() const noexcept override;

    // Same as inserting a zero-terminated text. Returns the base type: at a
    // throw site use operator<< so the thrown type is kept.
    RuntimeExceptionBase& append(const char* text);

    const std::string& getMessage() const { return message; }
    const std::string& getFile() const { return file; }
    std::int32_t getLine() const { return line; }
    const std::string& getDetail() const { return detail; }
    std::int32_t getExitStatus() const { return exitStatus; }

    // Appends the value's text to the detail using this exception's formatting
    // state; on any failure the exception is left as it was.
    template <class T> void insertValue(const T& value) noexcept;

protected:
    std::string message;
    std::string file;
    std::int32_t line;
    std::string detail;
    std::string whatText;
    // Set by the constructors of derived classes that carry an exit status.
    std::int32_t exitStatus;

private:
    // Formatting state shared by all insertions into this exception.
    std::ios_base::fmtflags formatFlags;
    std::streamsize formatWidth;
    std::streamsize formatPrecision;
    char formatFill;
};

template <class T> void RuntimeExceptionBase::insertValue(const T& value) noexcept {
    try {
        std::ostringstream stream;
        stream.flags(formatFlags);
        stream.width(formatWidth);
        stream.precision(formatPrecision);
        stream.fill(formatFill);
        using Decayed = std::decay_t<T>;
        if constexpr (std::is_same_v<Decayed, const char*> || std::is_same_v<Decayed, char*>) {
            const char* text = value;
            stream << (text != nullptr ? text : "(null)");
        } else if constexpr (std::is_pointer_v<Decayed> &&
                             (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<Decayed>>,
                                             unsigned char> ||
                              std::is_same_v<std::remove_cv_t<std::remove_pointer_t<Decayed>>,
                                             signed char>)) {
            // A byte buffer is not text: the stream would read it up to a zero
            // byte that may not be there. Show its address like any pointer.
            stream << static_cast<const void*>(value);
        } else if constexpr (std::is_same_v<Decayed, unsigned char> ||
                             std::is_same_v<Decayed, signed char>) {
            // Byte-sized numbers (status codes, sense keys) are numbers too;
            // written as characters a zero byte would cut the text short.
            stream << static_cast<int>(value);
        } else {
            stream << value;
        }
        std::string otherDetail = detail + stream.str();
        detail.swap(otherDetail); // otherDetail now holds the previous detail
        std::string newWhat;
        try {
            newWhat = toString();
        } catch (...) {
            detail.swap(otherDetail);
            throw;
        }
        whatText.swap(newWhat);
        formatFlags = stream.flags();
        formatWidth = stream.width();
        formatPrecision = stream.precision();
        formatFill = stream.fill();
    } catch (...) {
        // Insertions never throw: the exception keeps its previous text.
    }
}

template <class E>
using EnableIfRuntimeException =
    std::enable_if_t<std::is_base_of_v<RuntimeExceptionBase, std::decay_t<E>>, int>;

template <class E, class T, EnableIfRuntimeException<E> = 0>
std::decay_t<E>& operator<<(E&& exception, const T& value) {
    exception.insertValue(value);
    return exception;
}

template <class E, EnableIfRuntimeException<E> = 0>
std::decay_t<E>& operator<<(E&& exception, std::ios_base& (*manipulator)(std::ios_base&)) {
    exception.insertValue(manipulator);
    return exception;
}

template <class E, EnableIfRuntimeException<E> = 0>
std::decay_t<E>& operator<<(E&& exception, std::ostream& (*manipulator)(std::ostream&)) {
    exception.insertValue(manipulator);
    return exception;
}

// Declares `class Name : public Base` carrying the fixed message text.
#define CP_DECLARE_EXCEPTION(Name, Base, Message)                                                  \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        Name(const char* file, int line) : Base(std::string(Message), file, line) {}               \
        explicit Name(const std::exception& wrapped) : Base(wrapped) {}                            \
        Name(const Name& other) : Base(other) {}                                                   \
        ~Name() override = default;                                                                \
                                                                                                   \
    protected:                                                                                     \
        Name(const std::string& message, const char* file, int line)                               \
            : Base(message, file, line) {}                                                         \
    }
