// An identifier of 1,472 characters made by the preprocessor: a function so
// named outgrows every buffer of 1,024 units that a name might be read into.
// LONG_IDENTIFIER(start) is the identifier, LONG_IDENTIFIER_TEXT(start) the
// same as a string literal.
#ifndef QUARN_TESTS_TRACESYM_LONG_IDENTIFIER_HPP
#define QUARN_TESTS_TRACESYM_LONG_IDENTIFIER_HPP

#define LONG_IDENTIFIER_PASTE(a, b) a##b
#define LONG_IDENTIFIER_JOIN(a, b) LONG_IDENTIFIER_PASTE(a, b)
#define LONG_IDENTIFIER_TWICE(a) LONG_IDENTIFIER_JOIN(a, a)
#define LONG_IDENTIFIER_64(a)                                                                      \
    LONG_IDENTIFIER_TWICE(LONG_IDENTIFIER_TWICE(LONG_IDENTIFIER_TWICE(                             \
        LONG_IDENTIFIER_TWICE(LONG_IDENTIFIER_TWICE(LONG_IDENTIFIER_TWICE(a))))))
#define LONG_IDENTIFIER(start)                                                                     \
    LONG_IDENTIFIER_JOIN(start, LONG_IDENTIFIER_64(_a_name_that_takes_room))
#define LONG_IDENTIFIER_QUOTE(a) #a
#define LONG_IDENTIFIER_STRING(a) LONG_IDENTIFIER_QUOTE(a)
#define LONG_IDENTIFIER_TEXT(start) LONG_IDENTIFIER_STRING(LONG_IDENTIFIER(start))

#endif
