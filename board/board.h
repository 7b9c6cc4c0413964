#pragma once

// The board's procedures. Each sends Command lines (ASCII, one carriage return, no line feed)
// through the control in one write; a failure of the control is a PortError to the caller.
//
// Abilita_Uscite (enable the outputs): sends "bit_set 9 1\r"; waits for no reply.
// ScriviDato (write a datum): sends "bit_set L V\r", L and V the leading decimal digits of
//     Canale and Valore (12 goes out as 1); waits for no reply.
// Leggi_Dato (read a datum): sends "adc_get  N\r" (two blanks, then the channel's digits),
//     waits for a reply of 14 bytes and parses its value field; repeats with a fresh command
//     while a reply holds none. Returns the Reading; 0 at once, and Occupato cleared, when
//     Occupato was set on entry (a nested call); no Reading when the board stays silent for an
//     attempt or no attempt finds a value field. Occupato is 0 whenever it returns or throws.
//     A reply under 10 bytes is shown with showShortReply before it is parsed. When there is
//     no Reading, *whyNot (if given) says why in a few words.

#include "commcontrol.h"

#include <QByteArray>
#include <functional>
#include <optional>

namespace board {

// A reply counts as complete at this many bytes.
inline constexpr qint16 kReplyBytes = 14;
// Shorter replies are reported to the operator before they are parsed.
inline constexpr qsizetype kShortReply = 10;
// One attempt waits this long for a whole reply: room for a board at 2400 baud.
inline constexpr int kAttemptWaitMs = 200;
// A call gives up after this many replies without a value field.
inline constexpr int kMaxAttempts = 3;

using ShortReplyFn = std::function<void(const QByteArray &reply)>;

const QByteArray &readCommand(quint8 Canale);
const QByteArray &outputCommand(quint8 Canale, quint8 Valore);
// The value field of a reply: ":" at position 5, the field from position 6 to just before the
// last carriage return among positions 7 to 10. Nothing when the reply holds no such field.
std::optional<QByteArray> valueField(const QByteArray &reply);

void Abilita_Uscite(CommControl &serial);
void ScriviDato(CommControl &serial, const quint8 &Canale, const quint8 &Valore);
std::optional<qint16> Leggi_Dato(CommControl &serial, qint16 &Occupato, const quint8 &Canale,
                                 const ShortReplyFn &showShortReply, QString *whyNot = nullptr);

} // namespace board
