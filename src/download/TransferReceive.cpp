// What curl hands the worker while a response comes in: its header lines and its body. These run
// on the worker's thread, inside curl_multi_perform(), and only record into the job.

#include "download/TransferWorker.h"

#include <QByteArray>

namespace {

// The body of an error or redirect answer is read and thrown away (so the connection can be
// used again) up to this much; a longer one ends the connection instead.
constexpr qint64 kDiscardLimit = 1024 * 1024;

} // namespace

size_t TTransferClient::TWorker::OnHeader(char* data, size_t size, size_t count, void* job)
{
    return Header(*static_cast<TJob*>(job), data, size * count);
}

size_t TTransferClient::TWorker::OnBody(char* data, size_t size, size_t count, void* job)
{
    return Body(*static_cast<TJob*>(job), data, size * count);
}

size_t TTransferClient::TWorker::Header(TJob& job, const char* data, size_t size)
{
    ASSERT_WORKER_THREAD(job.W);
    job.LastByte = TClock::now();
    job.Bytes += qint64(size);
    const QByteArray line(data, qsizetype(size));
    if (line.startsWith("HTTP/")) {
        // a new response (after a 1xx answer or a proxy's CONNECT answer)
        job.Header = line;
        return size;
    }
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(job.Easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status < 200)
            return size;
        job.Status = int(status);
        if (job.Status >= 300) {
            job.Body = TBody::Discard;
            return size;
        }
        job.Body = TBody::Keep;
        curl_off_t length = -1;
        curl_easy_getinfo(job.Easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (!StartBody(job, length >= 0 ? qint64(length) : -1))
            return 0;
        if (job.Limit > 0 && job.Announced > job.Limit) {
            job.Stop = TStop::TooLarge;
            return 0;
        }
        job.ReportedAnnounced = -2; // the announced length is news: one report even for an empty body
        return size;
    }
    job.Header += line;
    return size;
}

// A 2xx answer's header is complete: a 206 goes on from the part kept, a 200 is the whole
// file (from its first byte, whatever was kept). false stops the transfer.
bool TTransferClient::TWorker::StartBody(TJob& job, qint64 length)
{
    if (job.Status == 206) {
        const std::optional<qint64> total =
            RestOfFileTotal(job.Header, length, job.Offset, job.Total, job.Validator);
        if (!total) {
            job.Stop = TStop::BadRange;
            return false;
        }
        job.Total = *total;
        job.Announced = job.Total;
        return true;
    }
    if (job.Offset > 0) {
        // The file changed or the server sends it whole: start over.
        if (const int error = job.File.Truncate()) {
            job.WriteError = error;
            job.Stop = TStop::Write;
            return false;
        }
        job.Offset = 0;
        job.Received = 0;
    }
    job.Validator = PickValidator(job.Header);
    job.Total = length;
    job.Announced = length;
    return true;
}

size_t TTransferClient::TWorker::Body(TJob& job, const char* data, size_t size)
{
    ASSERT_WORKER_THREAD(job.W);
    job.LastByte = TClock::now();
    job.Bytes += qint64(size);
    if (job.Body != TBody::Keep) {
        // an error or redirect answer: its body is not wanted
        job.Discarded += qint64(size);
        if (job.Discarded > kDiscardLimit) {
            job.Stop = TStop::Discarded;
            return 0;
        }
        return size;
    }
    if (job.Limit > 0 && job.Received + qint64(size) > job.Limit) {
        job.Stop = TStop::TooLarge;
        return 0;
    }
    if (job.File.IsOpen()) {
        if (const int error = job.File.Write(data, size)) {
            job.WriteError = error;
            job.Stop = TStop::Write;
            return 0;
        }
    } else {
        job.Memory.append(data, qsizetype(size));
    }
    job.Received += qint64(size);
    return size;
}
