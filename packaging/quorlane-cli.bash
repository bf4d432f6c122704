# bash completion for quorlane-cli

_quorlane_cli()
{
    local cur prev words cword
    _init_completion || return

    local commands="libs list convert job probe presets serve play --help --version"
    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
    fi

    local command=${words[1]} i
    # After "--" every word is a file, whatever it begins with.
    for ((i = 2; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            _filedir
            return
        fi
    done
    case $prev in
        --format)
            COMPREPLY=($(compgen -W "SWF FLV" -- "$cur"))
            return ;;
        --ext)
            COMPREPLY=($(compgen -W "flv swf" -- "$cur"))
            return ;;
        --snapshot-format)
            COMPREPLY=($(compgen -W "png bmp" -- "$cur"))
            return ;;
        --separator)
            COMPREPLY=($(compgen -W "0 1 2 3 4" -- "$cur"))
            return ;;
        --if-exists)
            COMPREPLY=($(compgen -W "number skip fail" -- "$cur"))
            return ;;
        --dir | --out | --snapshots)
            _filedir -d
            return ;;
        --preset)
            # The preset names of the chosen format, as the program lists them.
            local format=SWF
            for ((i = 2; i < cword; i++)); do
                [[ ${words[i]} == --format ]] && format=${words[i + 1]}
            done
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$("${words[0]}" presets --format "$format" 2>/dev/null |
                grep -v '^[[:space:]]')" -- "$cur"))
            # Names hold blanks and brackets: quoted, so that each stays one word.
            for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=$(printf '%q' "${COMPREPLY[i]}"); done
            return ;;
        --prefix | --postfix | --trim | --jobs | --set | --input | --extra | --snapshot-every | --port | \
        --seek | --volume | --for | --size)
            return ;;
    esac

    case $command in
        libs)
            COMPREPLY=($(compgen -W "--dir -v --verbose --help" -- "$cur")) ;;
        presets)
            COMPREPLY=($(compgen -W "--format --help" -- "$cur")) ;;
        convert)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--format --preset --prefix --postfix --no-original-name
                    --date --separator --trim --out --jobs --no-page --show-page --if-exists --json --ext --set
                    --input --extra --snapshots --snapshot-every --snapshot-format --help --" -- "$cur"))
            else
                _filedir
            fi ;;
        serve)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--port --help --" -- "$cur"))
            else
                _filedir '@(htm|html)'
            fi ;;
        play)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--seek --volume --mute --for --size --help --" -- "$cur"))
            else
                _filedir
            fi ;;
        job)
            [[ $cur == --* ]] && COMPREPLY=($(compgen -W "--dump --help --" -- "$cur")) || _filedir ;;
        list | probe)
            [[ $cur == --* ]] && COMPREPLY=($(compgen -W "--help --" -- "$cur")) || _filedir ;;
    esac
} &&
    complete -F _quorlane_cli quorlane-cli
