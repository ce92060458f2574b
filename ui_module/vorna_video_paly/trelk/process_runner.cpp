/*
 * Starts a child process, waits for its end without blocking the event loop, and returns what it
 * wrote to standard output. Callers reach the runner through instance(), which setInstance can
 * point at a replacement.
 */
#include "vorna_video_paly/trelk/process_runner.h"

#include <QCoro/QCoroProcess>
#include <QProcess>
#include <QStringList>

#include "vorna_video_paly/utils/instance_slot.h"

namespace vorna {
namespace {

using ProcessRunnerSlot = internal::InstanceSlot<const ProcessRunner, ProcessRunner>;

}  // namespace

QCoro::Task<std::optional<std::string>> ProcessRunner::run(
    std::string program, std::vector<std::string> arguments) const {
  QStringList argumentList;
  for (const auto& argument : arguments) argumentList << QString::fromStdString(argument);
  QProcess process;
  // The child gets the null device as input, so a command that reads input sees its end at once
  // and does not wait.
  process.setStandardInputFile(QProcess::nullDevice());
  const bool started = co_await qCoro(process).start(QString::fromStdString(program), argumentList,
                                                     QIODevice::ReadOnly);
  if (!started) co_return std::nullopt;
  // -1 means no time limit, so the command must end by itself. Only the exit status is checked: a
  // non-zero exit code still yields the output.
  const bool finished = co_await qCoro(process).waitForFinished(-1);
  if (!finished || process.exitStatus() != QProcess::NormalExit) co_return std::nullopt;
  co_return process.readAllStandardOutput().toStdString();
}

const ProcessRunner& ProcessRunner::instance() {
  return ProcessRunnerSlot::get();
}

void ProcessRunner::setInstance(std::shared_ptr<const ProcessRunner> runner) {
  ProcessRunnerSlot::set(std::move(runner));
}

}  // namespace vorna
