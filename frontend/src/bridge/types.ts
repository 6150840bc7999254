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

/** One row of the local upload task table. */
export interface UploadTask {
    id: number;
    local_path: string;
    file_name: string;
    relative_path: string;
    parent_id: number;
    status: 'waiting' | 'queued' | 'uploading' | 'done' | 'failed' | string;
    progress: number;
    remote_id: string;
    external_link: string;
    direct_link: string;
    error_msg: string;
    upload_id: string;
    file_hash: string;
    source: string;
    created_at: number;
    updated_at: number;
}

/** The answer of the queue operations that report instead of failing. */
export interface QueueResult {
    success: boolean;
    message?: string;
    count?: number;
    warning?: string;
    cancelled?: boolean;
}

/** Task counts by status over the newest tasks. */
export type QueueSummary = Partial<Record<'waiting' | 'queued' | 'uploading' | 'done' | 'failed', number>>;

export interface CopyLinksResult {
    success: boolean;
    message?: string;
    count?: number;
    text?: string;
}

export interface RemoteCapability {
    enabled: boolean;
    is_vip?: boolean;
    reason?: 'ok' | 'not_vip' | 'site_disabled' | string;
    message?: string;
    max_batch?: number;
    soft_suggest?: number;
    web_max_batch?: number;
    max_file_size?: number;
    enable_remote_upload?: boolean;
}

export interface RemoteURLParse {
    urls: string[] | null;
    count: number;
    skipped: number;
}

export interface RemoteBatchStart {
    success: boolean;
    message?: string;
    total?: number;
    skipped?: number;
    count?: number;
}

export interface HtmlImportItem {
    url: string;
    basename: string;
}

export interface HtmlImportParse {
    urls: string[] | null;
    items: HtmlImportItem[] | null;
    count: number;
}

export interface MatchResult {
    success: boolean;
    map: Record<string, string> | null;
    count: number;
}

export interface EnqueuedTask {
    task_id: number;
    local_path: string;
    file_name: string;
}

export interface EnqueueResult {
    success: boolean;
    message?: string;
    count?: number;
    tasks?: EnqueuedTask[] | null;
}

/** A folder of the remote library, with its sub-folders. */
export interface FolderNode {
    // Older sites send the id as text.
    id?: number | string;
    folder_id?: number | string;
    folder_name?: string;
    name?: string;
    parent_id?: number;
    children?: FolderNode[] | null;
}

/** "upload:progress" */
export interface UploadProgressEvent {
    id: number;
    status: string;
    progress?: number;
    fileName?: string;
    error?: string;
    remote_id?: string;
    external_link?: string;
    direct_link?: string;
}

/** "upload:complete" */
export interface UploadCompleteEvent {
    id: number;
    name: string;
    file_id: string;
    external_link: string;
    direct_link: string;
    local_path: string;
    source: string;
}

/** "upload:failed" */
export interface UploadFailedEvent {
    id: number;
    error: string;
    fileName: string;
}

/** "remote_url:progress" */
export interface RemoteProgressEvent {
    phase?: string;
    done?: number;
    total?: number;
    ok?: number;
    fail?: number;
}

/** "remote_url:item" */
export interface RemoteItemEvent {
    url: string;
    index: number;
    status: 'downloading' | 'downloaded' | 'failed' | 'queued_upload' | string;
    path?: string;
    task_id?: number;
    code?: string;
    error?: string;
}

/** "remote_url:complete" */
export interface RemoteCompleteEvent {
    success: boolean;
    cancelled?: boolean;
    ok?: number;
    fail?: number;
    enqueued?: number;
    skipped?: number;
    auto_start?: boolean;
}

// The files service (files.Service): rows, pages, links and thumbnail jobs of the remote library.

/** One remote file. Older sites send `id`, `name`, `size_bytes` or numbers as text, so most fields are loose. */
export interface FileItem {
    file_id?: string;
    id?: string | number;
    folder_id?: number;
    file_name_all?: string;
    name?: string;
    file_size_txt?: string;
    file_size_bytes?: number | string;
    size_bytes?: number | string;
    file_time?: string;
    external_link?: string;
    direct_link?: string;
    thumb_url?: string;
    thumbnail_link_200?: string;
    thumbnail_link_800?: string;
    thumbnail_link?: string;
    thumbnail_url?: string;
    file_view_url?: string;
    is_image?: boolean | number | string;
    file_type?: string;
    storage_type?: string;
    thumbs_ready?: number | string;
}

/** One page of a folder listing. */
export interface FileListResult {
    files?: FileItem[] | null;
    items?: FileItem[] | null;
    list?: FileItem[] | null;
    page?: number;
    total?: number;
    page_size?: number;
    total_pages?: number;
    folder_id?: number;
}

/** All links of one remote file. */
export interface ShareLinks {
    short_link?: string;
    direct_link?: string;
    external_link?: string;
    markdown_code?: string;
    html_code?: string;
    thumbnail_link_200?: string;
    thumbnail_link_800?: string;
    page_url?: string;
    compressed_link?: string;
}

/** The state of an edge-thumbnail job when it finished. */
export interface MaterializeJobResult {
    job_id?: string;
    status?: string;
    message?: string;
    total?: number;
    done?: number;
    success?: number;
    failed?: number;
    skipped?: number;
    percent?: number;
}

// ---- settings service (the settings page) ----

/** The members of the settings record that the page does not edit but hands back as it read them. */
export type SettingsCarried = Pick<SettingsDTO, 'debug' | 'hash_algorithm' | 'sync_ignore_rules'>;

/** What the settings page saves: every edited member, plus the carried ones when they could be read. */
export type SettingsSaveRecord = Omit<SettingsDTO, keyof SettingsCarried> & Partial<SettingsCarried>;

/** The site's upload limits as the upload service hands them to the UI. */
export interface SiteUploadLimits {
    max_concurrent_files?: number;
    is_vip?: boolean;
    vip_level?: number;
}

// ---- ecommerce.Service: image variants ----

export interface VariantPreset {
    preset_id: string;
    name: string;
    group: string;
    width: number;
    /** 0: free height */
    height: number;
    fit: string;
    quality: number;
    format: string;
    size_hint: string;
    description: string;
}

export interface VariantPresetGroup {
    group: string;
    presets: VariantPreset[] | null;
}

export interface VariantPresetsResult {
    engine: string;
    engine_label: string;
    presets: VariantPreset[] | null;
    groups: VariantPresetGroup[] | null;
}

export interface ImageVariant {
    id: number;
    file_id: string;
    filename: string;
    folder_id: number;
    /** "custom" for a custom size */
    preset_id: string;
    preset_name: string;
    width: number;
    height: number;
    fit: string;
    engine: string;
    url: string;
    preview_url: string;
    bytes: number;
    bytes_str: string;
    /** "queued", "processing", "ready" or "failed" */
    status: string;
    /** 1 enabled, 0 disabled */
    enabled: number;
    task_id: string;
    error_message: string;
    month_traffic: number;
    month_traffic_str: string;
    month_requests: number;
    created_at: number;
    updated_at: number;
    created_at_str: string;
    updated_at_str: string;
}

export interface VariantListResult {
    file_id: string;
    variants: ImageVariant[] | null;
    engine: string;
}

export interface VariantManageListResult {
    list: ImageVariant[] | null;
    total: number;
    page: number;
    page_size: number;
    total_page: number;
    year: number;
    month: number;
}

export interface VariantGenerateResult {
    id: number;
    preset_id: string;
    preset_name: string;
    status: string;
    url: string;
    width: number;
    height: number;
    task_id: string;
    bytes: number;
    engine: string;
}

export interface VariantTrafficStats {
    id: number;
    preset_id: string;
    preset_name: string;
    width: number;
    height: number;
    url: string;
    month_traffic: number;
    month_traffic_str: string;
    month_requests: number;
    period_traffic: number;
    period_traffic_str: string;
    period_requests: number;
    labels: string[] | null;
    traffic: number[] | null;
    daily_details: Record<string, unknown>[] | null;
}

// The statistics service (stats.Service). Lists the server left out arrive as null.

export interface TrafficMonthMap {
    traffic_used?: number;
    traffic_limit?: number;
    traffic_remaining?: number;
    usage_percent?: number;
    year?: number;
    month?: number;
    is_vip?: boolean;
    vip_level?: number;
}

export interface TrafficDailyMap {
    days?: number;
    labels?: string[] | null;
    traffic?: number[] | null;
    request_count?: number[] | null;
    daily_details?: Record<string, unknown>[] | null;
    total_traffic?: number;
    total_traffic_str?: string;
    total_requests?: number;
}

export interface UploadDownloadMap {
    upload_stats?: Record<string, unknown>[] | null;
    download_stats?: Record<string, unknown>[] | null;
    total_uploads?: number;
    total_upload_size?: number;
    total_downloads?: number;
}

export interface VisitRankRow {
    file_id?: string | number;
    filename?: string;
    visits?: number;
    unique_ips?: number;
}

/** Locked: only `locked` and the site's `message`. */
export interface VisitOverviewMap {
    locked: boolean;
    message?: string;
    total_visits?: number;
    unique_visitors?: number;
    hot_files?: number;
    rank_list?: VisitRankRow[] | null;
    days?: number;
    labels?: string[] | null;
    visits?: number[] | null;
    unique_ips?: number[] | null;
    daily_list?: Record<string, unknown>[] | null;
}

/** OpenTrafficLogs, OpenLinkStats: `message` only when `success` is false. */
export interface OpenPageResult {
    success: boolean;
    message?: string;
}

/** The upload hotkey as registered; also the payload of "clipboard:hotkey_status". */
export interface HotkeyStatusInfo {
    state: 'off' | 'pending' | 'registered' | 'failed' | 'declined' | 'unavailable';
    hotkey: string;
    trigger?: string;
    message?: string;
    command?: string;
}

export interface WatcherStatusInfo {
    seesCopiesWithoutFocus: boolean;
}
