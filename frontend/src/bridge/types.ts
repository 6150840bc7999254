// Records exchanged with the backend, under their JSON keys.

export interface SessionInfo {
    logged_in: boolean;
    base_url: string;
    username?: string;
    user_id?: number;
    active_profile_id?: string;
    active_profile_name?: string;
    version?: string;
    vip_valid: boolean;
    vip_level: number;
    vip_level_name?: string;
    vip_plan_name?: string;
    vip_expire_at: number;
    vip_expire_at_str?: string;
}

export interface LoginResult {
    success: boolean;
    message: string;
    username?: string;
}

export interface CaptchaResult {
    success: boolean;
    enabled?: boolean;
    image?: string;
    key?: string;
    captcha_id?: string;
    message?: string;
}

export interface StorageInfo {
    used: number;
    limit: number;
    used_str: string;
    limit_str: string;
    usage_percent: number;
    traffic_used: number;
    traffic_limit: number;
    traffic_used_str: string;
    traffic_limit_str: string;
    traffic_usage_percent: number;
    vip_valid?: boolean;
    vip_level?: number;
    vip_level_name?: string;
    vip_plan_name?: string;
    vip_expire_at?: number;
    vip_expire_at_str?: string;
}

export interface NotificationCount {
    unread_messages: number;
    unread_ticket_replies: number;
}

export interface PingResult {
    ok: boolean;
    message?: string;
    empty_url?: boolean;
}

export interface HomepagePreviewResult {
    success: boolean;
    fallback_settings: boolean;
    message: string;
    path?: string;
}

export interface InviteLinkResult {
    success: boolean;
    message?: string;
    invite_code?: string;
    invite_link?: string;
    reward_coins?: number;
}

export interface SiteProfile {
    id: string;
    name: string;
    base_url: string;
}

export interface SettingsDTO {
    lang: string;
    close_to_tray: boolean;
    notify_upload_done: boolean;
    autostart: boolean;
    proxy_enabled: boolean;
    proxy_url: string;
    upload_concurrency: number;
    default_parent_id: number;
    debug: boolean;
    hash_verify_enabled: boolean;
    hash_algorithm: string;
    auto_copy_on_complete: boolean;
    default_link_format: string;
    copy_as_tsv: boolean;
    hotkey_enabled: boolean;
    hotkey_upload: string;
    clipboard_watch: boolean;
    clipboard_prompt: boolean;
    ui_layout: string;
    ui_theme: string;
    sync_ignore_rules: string[] | null;
}

export interface SaveResult {
    success: boolean;
    message?: string;
}

export interface AboutInfo {
    name: string;
    version: string;
    release: string;
}

/** The payload of "update:available". */
export interface UpdateRecord {
    update_available: boolean;
    latest_version: string;
    current_version: string;
    notice: string;
    notice_updated_at: number;
    download_url: string;
    download_page_url: string;
    platform: string;
}

export interface ClipboardUploadResult {
    success: boolean;
    message: string;
    path?: string;
    count?: number;
}

export interface ClipboardImageDetected {
    sequence: number;
    prompt: boolean;
}
