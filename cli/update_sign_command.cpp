/*
 * Implements the update-sign command. It reads the update and an Ed25519 private key from files,
 * passes both to SignUpdate, and writes the signed result to the output file, replacing any
 * earlier content.
 */
#include "cli/commands.h"
#include "messaging/client_update.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"

#include <fstream>

namespace oxel::cli {

namespace {

std::string ReadFile(const std::string& fileName) {
    MemoryStream file;
    file.LoadFromFile(fileName);
    return file.Release();
}

struct SignRequest {
    std::string keyFile;
    std::string in;
    std::string out;
};

void Sign(const SignRequest& request) {
    const std::string signedUpdate = SignUpdate(ReadFile(request.in), ReadFile(request.keyFile));
    // A failed open or write leaves the stream failed, and close adds its own failure, so the
    // single check after close covers all three cases.
    std::ofstream out(request.out, std::ios::binary | std::ios::trunc);
    out.write(signedUpdate.data(), static_cast<std::streamsize>(signedUpdate.size()));
    out.close();
    if (!out) {
        throw EStreamError("Cannot create file \"" + request.out + "\"");
    }
}

} // namespace

void AddUpdateSignCommand(CLI::App& program, CommandContext& context) {
    CLI::App& command = *program.add_subcommand(
        "update-sign", "Append the signature trailer that clients check before they install an "
                       "update");
    // Held in a shared_ptr so that the option bindings and the action lambda share one storage
    // that outlives this function.
    auto request = std::make_shared<SignRequest>();
    command.add_option("--key", request->keyFile, "an Ed25519 private key in PEM form")
        ->required()
        ->option_text("PRIVATE_KEY_FILE");
    command.add_option("IN", request->in, "the update")->required();
    command.add_option("OUT", request->out, "the signed update to write")->required();
    // A group mask of 0 means that any program-level output option given together with this
    // command is rejected as wrong usage.
    OnRun(command, context, 0, [request] {
        Sign(*request);
        return 0;
    });
}

} // namespace oxel::cli
