# fish completion for korvex, the Korvex command-line uploader
set -l commands upload links status login logout help
set -l formats url direct external markdown md html bbcode tsv csv

complete -c korvex -f
complete -c korvex -n "not __fish_seen_subcommand_from $commands" -a upload -d 'Upload files and whole folders'
complete -c korvex -n "not __fish_seen_subcommand_from $commands" -a links -d 'Links of finished uploads'
complete -c korvex -n "not __fish_seen_subcommand_from $commands" -a status -d 'Signed-in user, storage and queue'
complete -c korvex -n "not __fish_seen_subcommand_from $commands" -a login -d 'Sign in'
complete -c korvex -n "not __fish_seen_subcommand_from $commands" -a logout -d 'Sign out'
complete -c korvex -n "not __fish_seen_subcommand_from $commands" -a help -d 'Help on the commands'
complete -c korvex -n "not __fish_seen_subcommand_from $commands" -l version -d 'Show the version'
complete -c korvex -s h -l help -d 'Show help'
complete -c korvex -n "not __fish_seen_subcommand_from $commands" -l profile -x -d 'Site profile (account) to use'

complete -c korvex -n "__fish_seen_subcommand_from upload" -F
complete -c korvex -n "__fish_seen_subcommand_from upload" -l folder -x -d 'Target folder on the site'
complete -c korvex -n "__fish_seen_subcommand_from upload links" -l format -x -a "$formats" -d 'Link format'
complete -c korvex -n "__fish_seen_subcommand_from upload links status" -l json -d 'JSON records'
complete -c korvex -n "__fish_seen_subcommand_from upload" -l clipboard -d 'Also upload the clipboard'
complete -c korvex -n "__fish_seen_subcommand_from upload" -l name -x -d 'Name of the image on standard input'
complete -c korvex -n "__fish_seen_subcommand_from upload" -l from-file -r -F -d 'Paths listed in a file'
complete -c korvex -n "__fish_seen_subcommand_from upload" -s q -l quiet -d 'Only links and failures'
complete -c korvex -n "__fish_seen_subcommand_from upload" -l no-progress -d 'No progress bar'
complete -c korvex -n "__fish_seen_subcommand_from links" -l failed -d 'Failed uploads with their errors'
complete -c korvex -n "__fish_seen_subcommand_from links" -l all -d 'Every upload with its status'
complete -c korvex -n "__fish_seen_subcommand_from links" -l limit -x -d 'At most this many'
complete -c korvex -n "__fish_seen_subcommand_from login" -l user -x -d 'User name'
complete -c korvex -n "__fish_seen_subcommand_from login" -l email -x -d 'Sign in with an e-mail code'
complete -c korvex -n "__fish_seen_subcommand_from login" -l password-stdin -d 'Password from standard input'
complete -c korvex -n "__fish_seen_subcommand_from login" -l view -d 'Open the captcha picture'
complete -c korvex -n "__fish_seen_subcommand_from help" -a "$commands"
