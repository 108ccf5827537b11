#pragma once
// Cuts the received byte stream into reply lines.
//
// Every byte is judged in order, so one byte can meet several rules: the
// 4097th byte of a line ends it by size and is still tested as ACK or
// delimiter. The buffer survives between batches, so a CR at the end of one
// batch and the LF at the start of the next still make a pair.
#include <QByteArray>

class LineAssembler {
  public:
    // Receive delimiter modes, from the RecvDlmt setting.
    enum Mode { NoDelimiter = 0, Etx = 1, Cr = 2, Lf = 3, CrLf = 4 };
    static Mode ReceiveDelimiterMode(const QByteArray& recvDlmt);

    static constexpr int kBufferSize = 4100;
    static constexpr int kMaxLine = 4096;  // a line longer than this is cut

    // Receives what the assembler finds.
    class Sink {
      public:
        virtual ~Sink() = default;
        virtual void acknowledged() = 0;  // an ACK byte, or "." alone under CR LF
        virtual void lineReceived(const char* data, int length) = 0;  // at least one byte
        // Told just before each acknowledgement and line: the bytes that
        // made it as they came, with the CR LF that ended it where the line
        // leaves that out ("\r\n" for the empty line that arrives as a
        // blank, ".\r\n" for the dot that acknowledges). An ACK byte inside
        // a line is its own; the line's bytes are the rest.
        virtual void heard(const char* /*data*/, int /*length*/) {}
    };

    explicit LineAssembler(Mode mode) : mode_(mode) {}

    // Judges the bytes one by one; finished lines go to the sink at once,
    // before the next byte is judged.
    void feed(const char* data, qsizetype size, Sink& sink);
    // Idle delivery: hands over an unfinished line, if any.
    void flush(Sink& sink);

    int pendingLength() const { return length_; }
    Mode mode() const { return mode_; }

  private:
    // Hands the line on; `wire` and `wireLength` are the bytes that made it.
    void deliver(Sink& sink, const char* wire, int wireLength);

    Mode mode_;
    int length_ = 0;
    char buffer_[kBufferSize] = {};
};
