# bash completion for korvex, the Korvex command-line uploader
_korvex() {
    local cur prev words cword
    _init_completion || return
    local commands="upload links status login logout help"
    local command=""
    local i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            --profile) ((i++)) ;;
            -*) ;;
            *) command="${words[i]}"; break ;;
        esac
    done
    case "$prev" in
        --format)
            COMPREPLY=($(compgen -W "url direct external markdown md html bbcode tsv csv" -- "$cur"))
            return ;;
        --from-file)
            _filedir
            return ;;
        --folder|--name|--user|--email|--limit|--profile)
            return ;;
    esac
    case "$command" in
        "")
            COMPREPLY=($(compgen -W "$commands --profile --help --version" -- "$cur")) ;;
        upload)
            if [[ "$cur" == -* ]]; then
                COMPREPLY=($(compgen -W "--folder --format --json --clipboard --name --from-file --quiet --no-progress --help" -- "$cur"))
            else
                _filedir
            fi ;;
        links)
            COMPREPLY=($(compgen -W "--failed --all --limit --format --json --help" -- "$cur")) ;;
        status)
            COMPREPLY=($(compgen -W "--json --help" -- "$cur")) ;;
        login)
            COMPREPLY=($(compgen -W "--user --email --password-stdin --view --help" -- "$cur")) ;;
        logout)
            COMPREPLY=($(compgen -W "--help" -- "$cur")) ;;
        help)
            COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
    esac
}
complete -F _korvex korvex
